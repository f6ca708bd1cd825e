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
      moi->poussee(gen, std::move(racines));
      moi->franchir(Jalon::poussee);
    }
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
    lien->demander(Demande::etat(), [faible = weak_from_this()](std::optional<Reponse> r) {
      if (const auto moi = faible.lock()) {
        moi->recevoirLEtat(r);
        moi->franchir(Jalon::etat);
      }
    });
    return;
  }
  effacer(suivi.toutEffacer());
}

bool FinderSync::Coeur::changerLesRacines(Racines racines) {
  Suivi::NouvellesRacines nouvelles = suivi.poserRacines(std::move(racines));
  if (!nouvelles) return false;
  effacer(std::move(nouvelles.sansPastille));
  surveiller();
  return true;
}

void FinderSync::Coeur::recevoirLEtat(const std::optional<Reponse>& reponse) {
  if (!reponse) return;
  if (reponse->racines && changerLesRacines(Racines(*reponse->racines))) prevoirLEnvoi();
  if (reponse->gen) suivi.generation(*reponse->gen);
  // Also sends what the Finder asked for while the link was down, and the batches that
  // got no answer, the connection being new.
  suivi.reprendre();
  prevoirLEnvoi();
}

void FinderSync::Coeur::poussee(std::uint64_t gen, std::vector<std::string> racines) {
  if (changerLesRacines(Racines(std::move(racines)))) prevoirLEnvoi();
  if (suivi.generation(gen)) prevoirLEnvoi();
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
