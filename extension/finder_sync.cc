#include "extension/finder_sync.h"

#include <utility>

#include "extension/coeur.h"
#include "extension/images_pastilles.h"
#include "platform/base/bundle.h"
#include "platform/base/conteneur.h"
#include "platform/base/systeme.h"
#include "protocol/protocole.h"

namespace mirune {

ObjetDuProcessus<const FinderSync::Coeur::Retouches>& FinderSync::Coeur::retouches() {
  static auto& objet =
      *new ObjetDuProcessus<const Retouches>([] { return std::make_shared<const Retouches>(); });
  return objet;
}

FinderSync::Coeur::Coeur()
    : bilan(retouches().actuel()->periodeDuBilan.value_or(periodeDuBilan), horloge->maintenant()) {}

FinderSync::FinderSync() : coeur_(std::make_shared<Coeur>()) { coeur_->demarrer(); }

FinderSync::~FinderSync() = default;

void FinderSync::Coeur::demarrer() {
  const auto controleur = FIFinderSyncController::defaultController();
  const auto bundle = Bundle::principal();

  // The badges are set up whatever the identity turns out to be.
  enregistrerLesPastilles(*controleur, *bundle);

  const auto identifiant = bundle->identifiant();
  configuration = identifiant ? Configuration::depuisIdentifiant(*identifiant) : std::nullopt;
  if (!configuration) {
    journal.ecrire(Niveau::erreur,
                   "identifiant d'extension inattendu : aucune pastille, aucun article");
    controleur->setDirectoryURLs({});
    return;
  }

  conteneur = rechercheDeConteneur()->conteneur(configuration->groupe);
  if (conteneur) {
    // Nothing is tracked yet: no badge to take off.
    suivi.poserRacines(
        Racines::lireFichier(*conteneur + "/" + std::string(Protocole::fichierRacines)));
  }
  surveiller();

  const std::string version = bundle->valeurTexte("CFBundleShortVersionString").value_or("?");
  if (!conteneur) {
    journal.ecrire(Niveau::erreur,
                   phrase("extension %{public}s lancée sans conteneur de groupe : ni prise ni "
                          "racines, aucune pastille",
                          version));
    return;
  }
  const auto lues = static_cast<long>(suivi.lesRacines().chemins().size());
  const auto surveilles = static_cast<long>(controleur->directoryURLs().size());
  journal.ecrire(Niveau::defaut,
                 phrase("extension %{public}s lancée : %{public}ld dossier(s) synchronisé(s) "
                        "lu(s), %{public}ld surveillé(s)",
                        version, lues, surveilles));
  creerLeLien();
}

void FinderSync::Coeur::surveiller() {
  // The controller is called without the lock: two assignments of two threads could
  // otherwise reach it in the other order than their reads of the roots.
  {
    VerrouTenu tenu(verrouSurveillance);
    if (surveillanceEnCours) {
      surveillanceARefaire = true;
      return;
    }
    surveillanceEnCours = true;
  }
  for (;;) {
    poserLesDossiersSurveilles();
    VerrouTenu tenu(verrouSurveillance);
    if (!surveillanceARefaire) {
      surveillanceEnCours = false;
      return;
    }
    surveillanceARefaire = false;
  }
}

void FinderSync::Coeur::poserLesDossiersSurveilles() {
  const Racines racines = suivi.lesRacines();
  const auto maison = dossierDeDepart();
  std::set<std::string> dossiers;
  for (auto& chemin :
       racines.surveilles(maison ? std::optional<std::string_view>(*maison) : std::nullopt)) {
    dossiers.insert(std::move(chemin));
  }
  FIFinderSyncController::defaultController()->setDirectoryURLs(std::move(dossiers));
}

void FinderSync::beginObservingDirectory(const std::string&) {}

void FinderSync::endObservingDirectory(const std::string& url) {
  // What this thread asked for before is noted first, so that it is forgotten too.
  coeur_->prendreLeDepot();
  // The host would show their badges again as they are now if it listed the folder anew,
  // whatever the application says by then: they go with the items.
  VerrouTenu tenu(coeur_->verrouDesPoses);
  Coeur::effacer(coeur_->suivi.oublier(url));
}

void FinderSync::requestBadgeIdentifier(const std::string& url) { coeur_->demanderLaPastille(url); }

std::shared_ptr<NSMenu> FinderSync::menu(FIMenuKind kind) { return coeur_->menu(kind); }

void FinderSync::copierLeLien(const NSMenuItem&) { coeur_->geste(Article::copierLeLien); }

void FinderSync::envoyerAvecMirune(const NSMenuItem&) { coeur_->geste(Article::envoyer); }

}  // namespace mirune
