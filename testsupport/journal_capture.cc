/*
 * Records log entries in arrival order under one lock and wakes every waiter on each one. A clear
 * empties the list and bumps a counter, so that a waiter can tell its place in the list is stale
 * and start over.
 */
#include "testsupport/journal_capture.h"

#include <utility>

namespace mirune {

void PuitsCapture::ecrire(Entree entree) {
  // Woken with the lock held: a test may destroy the capture as soon as its wait is over.
  VerrouTenu tenu(verrou_);
  entrees_.push_back(std::move(entree));
  arrivee_.reveillerTous();
}

std::vector<Entree> PuitsCapture::entrees() const {
  VerrouTenu tenu(verrou_);
  return entrees_;
}

void PuitsCapture::effacer() {
  VerrouTenu tenu(verrou_);
  entrees_.clear();
  ++effacements_;
}

bool PuitsCapture::attendre(const std::function<bool(const Entree&)>& predicat,
                            Duree limite) const {
  const auto echeance = std::chrono::steady_clock::now() + limite;
  std::size_t vues = 0;  // entries already given to the predicate
  std::uint64_t effacementsVus = 0;
  {
    VerrouTenu tenu(verrou_);
    effacementsVus = effacements_;
  }
  // Hands the predicate only the entries it has not yet seen, copied out so that it runs without
  // the lock. If a clear comes between two rounds, the scan starts again from the first entry.
  for (;;) {
    std::vector<Entree> nouvelles;
    {
      VerrouTenu tenu(verrou_);
      for (;;) {
        if (effacementsVus != effacements_) {  // cleared meanwhile: start again
          vues = 0;
          effacementsVus = effacements_;
        }
        if (vues < entrees_.size()) break;
        // The deadline is checked again after each wake-up, because the wait can also end with
        // nothing new.
        if (std::chrono::steady_clock::now() >= echeance) return false;
        arrivee_.attendreJusqua(verrou_, echeance);
      }
      nouvelles.assign(entrees_.begin() + static_cast<std::ptrdiff_t>(vues), entrees_.end());
      vues = entrees_.size();
    }
    for (const Entree& entree : nouvelles) {
      if (predicat(entree)) return true;
    }
  }
}

bool PuitsCapture::attendreNombre(std::size_t nombre, Duree limite) const {
  const auto echeance = std::chrono::steady_clock::now() + limite;
  VerrouTenu tenu(verrou_);
  // A clear can lower the count, so the loop compares against the current size each time.
  while (entrees_.size() < nombre) {
    if (std::chrono::steady_clock::now() >= echeance) return false;
    arrivee_.attendreJusqua(verrou_, echeance);
  }
  return true;
}

}  // namespace mirune
