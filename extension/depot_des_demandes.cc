#include "extension/depot_des_demandes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mirune {

DepotDesDemandes::~DepotDesDemandes() { prendreTout(); }

std::size_t DepotDesDemandes::tetePourCeFil() {
  static std::atomic<std::size_t> suivante{0};
  thread_local const std::size_t tete = suivante.fetch_add(1, std::memory_order_relaxed) % tetes;
  return tete;
}

void DepotDesDemandes::deposer(std::string_view chemin) {
  void* memoire = ::operator new(sizeof(Noeud) + chemin.size());
  auto* noeud = new (memoire) Noeud{nullptr, chemin.size()};
  std::memcpy(noeud->octets(), chemin.data(), chemin.size());
  std::atomic<Noeud*>& tete = tetes_[tetePourCeFil()].noeud;
  noeud->suivant = tete.load(std::memory_order_relaxed);
  // Sequentially consistent, like the taker's exchange: a caller that pushes and then
  // finds no take planned, and a taker that clears its flag and then takes, cannot both
  // miss each other (see FinderSync::Coeur::demanderLaPastille).
  while (!tete.compare_exchange_weak(noeud->suivant, noeud, std::memory_order_seq_cst,
                                     std::memory_order_relaxed)) {
  }
}

std::vector<std::string> DepotDesDemandes::prendreTout() {
  std::vector<std::string> chemins;
  for (Tete& tete : tetes_) {
    // An empty head is only read, so that takes do not pull every caller's line away.
    if (tete.noeud.load(std::memory_order_seq_cst) == nullptr) continue;
    const std::size_t debut = chemins.size();
    Noeud* noeud = tete.noeud.exchange(nullptr, std::memory_order_seq_cst);
    while (noeud != nullptr) {
      chemins.emplace_back(noeud->octets(), noeud->taille);
      Noeud* suivant = noeud->suivant;
      noeud->~Noeud();
      ::operator delete(noeud);
      noeud = suivant;
    }
    // Pushed at the head: the newest came out first.
    std::reverse(chemins.begin() + static_cast<std::ptrdiff_t>(debut), chemins.end());
  }
  return chemins;
}

}  // namespace mirune
