// PuitsCapture: a log sink for tests that records every entry (level, subsystem, category,
// sentence) and lets a test wait for the entries it expects. CaptureDuJournal installs a
// fresh capture as the process-wide sink for the life of a scope and puts back, at its end,
// the sink it found.
//
// Any thread may write to the capture and read or wait on it. Predicates given to attendre
// are called on the waiting thread, without the capture's lock held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/journal.h"
#include "platform/base/verrou.h"

namespace mirune {

class PuitsCapture final : public Puits {
 public:
  using Duree = std::chrono::steady_clock::duration;
  // Generous: an entry that is coming arrives in milliseconds; only a fault waits this long.
  static constexpr std::chrono::seconds limiteParDefaut{20};

  void ecrire(Entree entree) override EXCLUDES(verrou_);

  // A copy of the entries recorded so far, in the order they arrived.
  std::vector<Entree> entrees() const EXCLUDES(verrou_);
  void effacer() EXCLUDES(verrou_);

  // Waits until an entry satisfying `predicat` has been recorded (since the capture began or
  // was last cleared), for at most `limite`; true when one has.
  bool attendre(const std::function<bool(const Entree&)>& predicat,
                Duree limite = limiteParDefaut) const EXCLUDES(verrou_);
  // Waits until at least `nombre` entries have been recorded, for at most `limite`.
  bool attendreNombre(std::size_t nombre, Duree limite = limiteParDefaut) const EXCLUDES(verrou_);

 private:
  mutable Verrou verrou_;
  mutable Condition arrivee_;  // an entry was recorded
  std::vector<Entree> entrees_ GUARDED_BY(verrou_);
  std::uint64_t effacements_ GUARDED_BY(verrou_) = 0;  // tells a waiter its place is stale
};

class CaptureDuJournal {
 public:
  CaptureDuJournal() = default;

  PuitsCapture& puits() { return *puits_; }
  PuitsCapture* operator->() { return puits_.get(); }

 private:
  const std::shared_ptr<PuitsCapture> puits_ = std::make_shared<PuitsCapture>();
  const ObjetDuProcessus<Puits>::Remplacement remplacement_{puitsDuProcessus(), puits_};
};

}  // namespace mirune
