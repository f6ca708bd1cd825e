// The link to the application: its creation at the end of start-up and what the
// extension does for each of its events. Every handler holds the core weakly and does
// nothing once the extension is gone.
#include <utility>

#include "extension/coeur.h"
#include "protocol/demande.h"

namespace mirune {

void FinderSync::Coeur::creerLeLien() {
  Lien::Reglages reglages(*conteneur, configuration->exigenceApplication());
  if (const auto& retouche = retouches().actuel()->lien) retouche(reglages);
  const std::weak_ptr<Coeur> faible = weak_from_this();
  Lien::Rappels rappels;
  rappels.surConnexion = [faible](bool connecte) {
    if (const auto moi = faible.lock()) {
      moi->connexion(connecte);
      moi->franchir(connecte ? Jalon::connexion : Jalon::coupure);
    }
  };
  rappels.surPoussee = [faible](std::uint64_t gen, std::vector<std::string> racines, bool) {
    if (const auto moi = faible.lock()) {
      moi->recevoirDesNouvelles(Nouvelles{std::move(racines), gen, false, 1});
    }
  };
  rappels.surConfirmation = [faible] {
    if (const auto moi = faible.lock()) moi->confirmation();
  };
  rappels.surEtat = [faible](const EtatDuLien& etat) {
    if (const auto moi = faible.lock()) moi->etatDuLien(etat);
  };
  rappels.surSansReponse = [faible](std::string_view mot, std::int64_t chemins) {
    if (const auto moi = faible.lock()) moi->sansReponse(mot, chemins);
  };
  rappels.surGesteRecu = [faible](std::string_view mot, std::int64_t chemins) {
    if (const auto moi = faible.lock()) moi->gesteRecu(mot, chemins);
  };
  lien = Lien::creer(std::move(reglages), std::move(rappels), horloge);
  lien->demarrer();
}

void FinderSync::Coeur::connexion(bool connecte) {
  if (connecte) {
    // Nothing is sent before the application's state has come back.
    etatEnAttente.store(true);
    lien->demander(Demande::etat(), [faible = weak_from_this()](std::optional<Reponse> r) {
      if (const auto moi = faible.lock()) moi->recevoirLEtat(r);
    });
    return;
  }
  VerrouTenu tenu(verrouDesPoses);
  effacer(suivi.toutEffacer());
}

bool FinderSync::Coeur::changerLesRacines(Racines racines) {
  {
    VerrouTenu tenu(verrouDesPoses);
    Suivi::NouvellesRacines changees = suivi.poserRacines(std::move(racines));
    if (!changees) return false;
    effacer(std::move(changees.sansPastille));
  }
  surveiller();
  return true;
}

void FinderSync::Coeur::recevoirLEtat(const std::optional<Reponse>& reponse) {
  if (!reponse) {
    // Given up: the badges wait until the application speaks (confirmation()).
    etatEnAttente.store(false);
    franchir(Jalon::etat);
    return;
  }
  recevoirDesNouvelles(Nouvelles{reponse->racines, reponse->gen, true, 0});
  etatEnAttente.store(false);
}

void FinderSync::Coeur::confirmation() {
  // The state answer, when it comes, plans the send itself, with the roots it brings.
  if (etatEnAttente.load()) return;
  file.async([faible = weak_from_this()] {
    const auto moi = faible.lock();
    if (!moi) return;
    moi->suivi.reprendre();  // the batches refused while the application was silent
    moi->noterLesDemandes(moi->depot.prendreTout());
    moi->envoyerLesDemandes();
  });
}

// Kept aside under the lock, applied on `file`, at most once per fenetreDEnvoi but for
// the state answer: a flood of pushes costs the reader thread a move each, and the store
// and the Finder ten applications a second of the newest roots and generation.
void FinderSync::Coeur::recevoirDesNouvelles(Nouvelles recues) {
  const bool pressee = recues.etat;  // the send after a connection waits for it alone
  bool poster = false;
  {
    VerrouTenu tenu(verrouNouvelles);
    if (recues.racines) nouvelles.racines = std::move(recues.racines);
    if (recues.gen) nouvelles.gen = recues.gen;
    nouvelles.etat = nouvelles.etat || recues.etat;
    nouvelles.poussees += recues.poussees;
    poster = !std::exchange(digestionPrevue, true) || pressee;
  }
  if (!poster) return;
  file.async([faible = weak_from_this(), pressee] {
    const auto moi = faible.lock();
    if (!moi) return;
    const auto maintenant = moi->horloge->maintenant();
    const auto derniere = moi->derniereDigestion;
    if (pressee || !derniere || maintenant - *derniere >= fenetreDEnvoi) {
      moi->digererLesNouvelles();
      return;
    }
    if (std::exchange(moi->digestionDifferee, true)) return;  // one already waits
    moi->file.asyncApres(*derniere + fenetreDEnvoi - maintenant, [faible] {
      if (const auto encore = faible.lock()) {
        encore->digestionDifferee = false;
        encore->digererLesNouvelles();
      }
    });
  });
}

void FinderSync::Coeur::digererLesNouvelles() {
  Nouvelles n;
  {
    VerrouTenu tenu(verrouNouvelles);
    n = std::exchange(nouvelles, Nouvelles{});
    digestionPrevue = false;
  }
  derniereDigestion = horloge->maintenant();
  bool envoyer = false;
  if (n.racines && changerLesRacines(Racines(std::move(*n.racines)))) envoyer = true;
  if (n.gen && suivi.generation(*n.gen)) envoyer = true;
  // The state answer also sends what the Finder asked for while the link was down, and the
  // batches that got no answer, the connection being new.
  if (n.etat) {
    suivi.reprendre();
    envoyer = true;
  }
  if (envoyer) prevoirLEnvoi();
  for (std::size_t i = 0; i < n.poussees; ++i) franchir(Jalon::poussee);
  if (n.etat) franchir(Jalon::etat);
}

void FinderSync::Coeur::etatDuLien(const EtatDuLien& etat) {
  journal.ecrire(etat.panne() ? Niveau::erreur : Niveau::defaut,
                 phrase("%{public}s", etat.phrase()));
}

void FinderSync::Coeur::sansReponse(std::string_view mot, std::int64_t chemins) {
  if (mot == "pastilles") {
    faireLeBilan([chemins](BilanDesPastilles& b) { b.perdue(chemins); });
    return;
  }
  journal.ecrire(Niveau::erreur,
                 phrase("l'application n'a pas répondu en dix secondes à une demande « "
                        "%{public}s »",
                        mot));
}

void FinderSync::Coeur::gesteRecu(std::string_view mot, std::int64_t chemins) {
  // Said so that whoever waits for the gesture (a host about to end the extension, a
  // person reading the log) knows it reached the application.
  journal.ecrire(
      Niveau::defaut,
      phrase("geste « %{public}s » reçu par l'application : %{public}ld élément(s)", mot, chemins));
}

}  // namespace mirune
