// The Finder's badge requests: noted in the tracking store, gathered on `file` over a
// tenth of a second, sent in batches while the link is up; the answers set only the
// badges that change.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "extension/coeur.h"
#include "protocol/demande.h"

namespace mirune {

// The Finder's thread only leaves the path and, when no send is planned for the depot yet,
// plans one: it never takes a lock and never waits for another caller, and within a
// window only its first call posts to `file`. Putting the paths in canonical form,
// checking them against the roots, noting them in the store and counting them happen on
// `file` when the send begins, for everything left in the window at once; a burst that
// fills its compartment has `file` take it early, so that its paths are noted while the
// window runs and the send that ends the window finds them in the store.
void FinderSync::Coeur::demanderLaPastille(const std::string& url) {
  if (depot.deposer(url)) {
    file.async([faible = weak_from_this()] {
      if (const auto moi = faible.lock()) moi->prendreLeDepot();
    });
  }
  if (depotAPrendre.load() || depotAPrendre.exchange(true)) return;
  prevoirLEnvoi();
}

void FinderSync::Coeur::prendreLeDepot() {
  if (noterLesDemandes(depot.prendreTout()) > 0) prevoirLEnvoi();
}

std::int64_t FinderSync::Coeur::noterLesDemandes(const DepotDesDemandes::Prise& prise) {
  const std::span<const std::string_view> chemins = prise.chemins();
  const std::int64_t pris = suivi.demanderTous(chemins);
  // Such an item, tracked or not, is never asked: it stays without badge.
  if (!cheminInenvoyableSignale.load(std::memory_order_relaxed) &&
      !std::ranges::all_of(chemins, Demande::cheminEcrivable)) {
    signalerUnCheminInenvoyable();
  }
  if (pris > 0) faireLeBilan([pris](BilanDesPastilles& b) { b.demandee(pris); });
  return pris;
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
      // Cleared before the take: a path left after it plans a send of its own.
      encore->depotAPrendre.store(false);
      encore->noterLesDemandes(encore->depot.prendreTout());
      encore->envoyerLesDemandes();
      encore->franchir(Jalon::envoi);
    });
  });
}

void FinderSync::Coeur::envoyerLesDemandes() { continuerLaPasse(); }

// A round takes every item to ask at once, sorted; its batches go as answers come back, so
// that at most lotsEnVolMax wait in the link or at the application. What is asked again
// meanwhile (a new generation, new roots, the Finder) waits in the store, once per item
// however often it was asked, and makes the next round: the work follows the application's
// pace, not that of its pushes.
void FinderSync::Coeur::continuerLaPasse() {
  // While the link is down the items stay to be asked: the state answer that follows the
  // next connection plans their send. A round cut short is asked again whole, the end of
  // the connection having put every item back.
  if (!lien || !lien->connecte()) {
    passe.reset();
    return;
  }
  while (lotsEnVol < lotsEnVolMax) {
    if (!passe) {
      passe = suivi.tirer();
    }
    auto lot = passe->lotSuivant();
    if (!lot) {
      passe.reset();
      // Nothing more was asked since this round began: the next send starts one.
      return;
    }
    // The request keeps the batch's paths for its answer, with their records in the store:
    // they are not copied.
    const auto envoi = std::make_shared<const LotEnvoye>(
        LotEnvoye{Demande::pastillesDuLot(std::move(*lot)), passe->numerosDuLot()});
    ++lotsEnVol;
    lien->demander(envoi->demande, [faible = weak_from_this(),
                                    envoye = envoi](std::optional<Reponse> reponse) mutable {
      if (const auto moi = faible.lock()) {
        moi->recevoirLesPastilles(envoye->demande.enBloc(), envoye->numeros, reponse);
        // The batch's paths were made on `file` and are let go there too: freed on
        // the reader's thread, they would go back to the arena of `file`'s
        // allocations from another thread, which glibc makes `file` sort out again
        // at its next large one.
        moi->file.async([faible, repondue = std::move(envoye)]() mutable {
          repondue.reset();
          if (const auto encore = faible.lock()) {
            --encore->lotsEnVol;
            encore->continuerLaPasse();
          }
        });
        moi->franchir(Jalon::pastilles);
      }
    });
  }
}

void FinderSync::Coeur::recevoirLesPastilles(const CheminsEnBloc& lot,
                                             std::span<const std::uint32_t> numeros,
                                             const std::optional<Reponse>& reponse) {
  const std::vector<std::string_view> chemins = lot.vues();
  if (!reponse) {
    // No answer: no connection, a lost one, or the application's delay passed. The items
    // are asked again, after the next connection's state or after a delay that grows
    // while the application stays silent.
    suivi.remettre(chemins);
    prevoirLaReprise();
    return;
  }
  if (!reponseRecue.load(std::memory_order_relaxed)) {
    reponseRecue.store(true, std::memory_order_relaxed);
  }
  if (!reponse->pastilles) return;
  const std::vector<std::string>& pastilles = *reponse->pastilles;
  faireLeBilan([&pastilles](BilanDesPastilles& b) { b.reponse(pastilles); });
  VerrouTenu tenu(verrouDesPoses);
  poser(suivi.appliquer(chemins, numeros, pastilles));
}

// At most one attempt is planned at a time, and it asks again at once every batch given up
// until then: however many batches a hung application leaves unanswered, it is asked
// again once per delay, and the delay doubles for as long as nothing comes back.
void FinderSync::Coeur::prevoirLaReprise() {
  file.async([faible = weak_from_this()] {
    const auto moi = faible.lock();
    if (!moi || moi->reprisePrevue) return;
    moi->reprisePrevue = true;
    const auto premiere = retouches().actuel()->premiereReprise.value_or(premiereReprise);
    if (moi->reponseRecue.exchange(false, std::memory_order_relaxed) ||
        moi->delaiDeReprise == std::chrono::milliseconds::zero()) {
      moi->delaiDeReprise = premiere;
    }
    const auto delai = moi->delaiDeReprise;
    moi->delaiDeReprise = std::min(2 * delai, std::max(premiere, repriseMax));
    moi->file.asyncApres(delai, [faible] {
      const auto encore = faible.lock();
      if (!encore) return;
      encore->reprisePrevue = false;
      if (encore->suivi.reprendre()) encore->prevoirLEnvoi();
    });
  });
}

void FinderSync::Coeur::effacer(std::vector<std::string> chemins) {
  std::vector<Suivi::Changement> effacements;
  effacements.reserve(chemins.size());
  for (auto& chemin : chemins) effacements.emplace_back(std::move(chemin), "");
  poser(std::move(effacements));
}

void FinderSync::Coeur::poser(std::vector<Suivi::Changement> changements) {
  if (changements.empty()) return;
  const auto controleur = FIFinderSyncController::defaultController();
  for (auto& [chemin, identifiant] : changements) {
    controleur->setBadgeIdentifier(std::move(identifiant), std::move(chemin));
  }
}

}  // namespace mirune
