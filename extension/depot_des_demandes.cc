#include "extension/depot_des_demandes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace mirune {

namespace {

// Above this, a buffer emptied by a take gives its memory back: a burst of requests does
// not keep its peak for the life of the extension.
constexpr std::size_t capaciteGardee = std::size_t{1} << 20;
// A compartment's first buffer: a few hundred paths.
constexpr std::size_t tailleInitiale = std::size_t{1} << 14;

}  // namespace

void DepotDesDemandes::Tourniquet::prendre() {
  for (int essais = 0;; ++essais) {
    if (!pris_.load(std::memory_order_relaxed) &&
        !pris_.exchange(true, std::memory_order_acquire)) {
      return;
    }
    // The holder copies a few bytes; one that was put off its processor is let run.
    if (essais >= 64) std::this_thread::yield();
  }
}

std::size_t DepotDesDemandes::compartimentDeCeFil() {
  static std::atomic<std::size_t> suivant{0};
  thread_local const std::size_t numero =
      suivant.fetch_add(1, std::memory_order_relaxed) % compartiments;
  return numero;
}

bool DepotDesDemandes::deposer(std::string_view chemin) {
  Compartiment& c = compartiments_[compartimentDeCeFil()];
  const auto taille = static_cast<std::uint32_t>(chemin.size());
  c.tourniquet.prendre();
  Tampon& t = c.tampon;
  const std::size_t avant = t.rempli;
  const std::size_t apres = avant + sizeof taille + chemin.size();
  if (apres > t.octets.size())
    t.octets.resize(std::max({apres, 2 * t.octets.size(), tailleInitiale}));
  std::memcpy(t.octets.data() + avant, &taille, sizeof taille);
  std::memcpy(t.octets.data() + avant + sizeof taille, chemin.data(), chemin.size());
  t.rempli = apres;
  const bool franchi = avant < seuilDeReprise && apres >= seuilDeReprise;
  c.tourniquet.rendre();
  // After the bytes: a taker that sees the mark finds them under the lock. Sequentially
  // consistent, like the taker's reads of the marks: a caller that leaves a path and then
  // finds no take planned, and a taker that clears its flag and then looks at the marks,
  // cannot both miss each other (see FinderSync::Coeur::demanderLaPastille).
  if (!c.garni.load(std::memory_order_seq_cst)) c.garni.store(true, std::memory_order_seq_cst);
  return franchi;
}

DepotDesDemandes::Prise DepotDesDemandes::prendreTout() {
  Prise prise;
  {
    VerrouTenu tenu(preneur_);
    for (Compartiment& c : compartiments_) {
      // An empty compartment is only read, so that a take does not pull every caller's line.
      if (!c.garni.load(std::memory_order_seq_cst)) continue;
      c.garni.store(false, std::memory_order_seq_cst);
      c.tourniquet.prendre();
      std::swap(c.tampon, rechange_);
      c.tourniquet.rendre();
      prise.octets_.insert(prise.octets_.end(), rechange_.octets.data(),
                           rechange_.octets.data() + rechange_.rempli);
      rechange_.rempli = 0;
      if (rechange_.octets.size() > capaciteGardee) rechange_.octets = std::string();
    }
  }
  const char* octets = prise.octets_.data();
  for (std::size_t i = 0; i + sizeof(std::uint32_t) <= prise.octets_.size();) {
    std::uint32_t taille = 0;
    std::memcpy(&taille, octets + i, sizeof taille);
    i += sizeof taille;
    prise.chemins_.emplace_back(octets + i, taille);
    i += taille;
  }
  return prise;
}

}  // namespace mirune
