#include "extension/depot_des_demandes.h"

#include <algorithm>
#include <utility>

namespace mirune {

DepotDesDemandes::~DepotDesDemandes() { prendreTout(); }

void DepotDesDemandes::deposer(const std::string& chemin) {
  auto* noeud = new Noeud{tete_.load(std::memory_order_relaxed), chemin};
  // Sequentially consistent, like the taker's exchange: a caller that pushes and then
  // finds no take planned, and a taker that clears its flag and then takes, cannot both
  // miss each other (see FinderSync::Coeur::demanderLaPastille).
  while (!tete_.compare_exchange_weak(noeud->suivant, noeud, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
  }
}

std::vector<std::string> DepotDesDemandes::prendreTout() {
  Noeud* noeud = tete_.exchange(nullptr, std::memory_order_seq_cst);
  std::vector<std::string> chemins;
  while (noeud != nullptr) {
    chemins.push_back(std::move(noeud->chemin));
    Noeud* suivant = noeud->suivant;
    delete noeud;
    noeud = suivant;
  }
  // Pushed at the head: the newest came out first.
  std::reverse(chemins.begin(), chemins.end());
  return chemins;
}

}  // namespace mirune
