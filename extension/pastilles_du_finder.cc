// The Finder's badge requests: noted in the tracking store, gathered on `file` over a
// tenth of a second, sent in batches while the link is up; the answers set only the
// badges that change.
#include <utility>

#include "extension/coeur.h"
#include "protocol/demande.h"

namespace mirune {

void FinderSync::Coeur::demanderLaPastille(const std::string& url) {
  if (!suivi.demander(url)) {
    if (!Demande::cheminEcrivable(url)) signalerUnCheminInenvoyable();
    return;
  }
  faireLeBilan([](BilanDesPastilles& b) { b.demandee(1); });
  prevoirLEnvoi();
}

void FinderSync::Coeur::prevoirLEnvoi() {
  file.async([faible = weak_from_this()] {
    const auto moi = faible.lock();
    if (!moi || moi->envoiPrevu) return;  // a planned send takes the new items too
    moi->envoiPrevu = true;
    moi->file.asyncApres(fenetreDEnvoi, [faible] {
      const auto encore = faible.lock();
      if (!encore) return;
      encore->envoiPrevu = false;
      encore->envoyerLesDemandes();
    });
  });
}

void FinderSync::Coeur::envoyerLesDemandes() {
  // While the link is down the items stay to be asked: the state answer that follows the
  // next connection plans their send.
  if (!lien || !lien->connecte()) return;
  for (auto& lot : suivi.lots()) {
    Demande demande = Demande::pastilles(lot);
    lien->demander(
        demande, [faible = weak_from_this(), lot = std::move(lot)](std::optional<Reponse> reponse) {
          if (const auto moi = faible.lock()) moi->recevoirLesPastilles(lot, reponse);
        });
  }
}

void FinderSync::Coeur::recevoirLesPastilles(const std::vector<std::string>& lot,
                                             const std::optional<Reponse>& reponse) {
  if (!reponse || !reponse->pastilles) return;
  const std::vector<std::string>& pastilles = *reponse->pastilles;
  faireLeBilan([&pastilles](BilanDesPastilles& b) { b.reponse(pastilles); });
  poser(suivi.appliquer(lot, pastilles));
}

void FinderSync::Coeur::poser(const std::vector<Suivi::Changement>& changements) {
  if (changements.empty()) return;
  const auto controleur = FIFinderSyncController::defaultController();
  for (const auto& [chemin, identifiant] : changements) {
    controleur->setBadgeIdentifier(identifiant, chemin);
  }
}

}  // namespace mirune
