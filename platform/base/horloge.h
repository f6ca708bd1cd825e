// SourceDuTemps: the clock of the serial queues (File) and of the work they schedule:
// the link's delays, the lifetime of a menu gesture. Production uses the monotonic clock,
// which never jumps when the wall clock is set; tests use a clock they move by hand
// (testsupport/horloge_factice.h), so that a delay passes without being waited for.
//
// A queue's thread waits for its next deadline through its clock, so that a clock moved by
// hand can wake it: a queue registers its waiting point with its clock for as long as its
// thread runs, and a thread that gives it work wakes it through its clock, so that a clock
// moved by hand knows that queue busy until it waits again.
//
// Any thread may read the time. A clock is shared (std::shared_ptr) by everything that uses
// it, so it outlives them all.
#pragma once

#include <chrono>
#include <memory>

#include "platform/base/verrou.h"

namespace mirune {

// Where a queue's thread waits for work: the queue's lock and the condition that its posts
// signal.
struct PointDAttente {
  Verrou verrou;
  Condition condition;
};

class SourceDuTemps {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duree = std::chrono::steady_clock::duration;

  virtual ~SourceDuTemps() = default;

  virtual Instant maintenant() const = 0;

  // Called by a queue's thread, with the point's lock held: waits until the point's condition
  // is signalled or until `echeance` has come on this clock (Instant::max(): no deadline). It
  // may return early; the caller looks again at what is due.
  virtual void attendre(PointDAttente& point, Instant echeance) REQUIRES(point.verrou) = 0;

  // Wakes the thread waiting at `point` (there is one at most), with the point's lock held,
  // for a task it must look at: the monotonic clock only signals the point's condition.
  virtual void reveiller(PointDAttente& point) REQUIRES(point.verrou) {
    point.condition.reveillerUn();
  }

  // A queue's thread starts waiting through this clock, or stops for good. The clock keeps
  // the point weakly. The monotonic clock has nothing to do here.
  virtual void inscrire(const std::shared_ptr<PointDAttente>& /*point*/) {}
  virtual void desinscrire(const PointDAttente& /*point*/) {}
};

// `maintenant` plus `delai`, at least `maintenant` (a negative delay is no delay) and at most
// Instant::max() (a huge delay is a deadline never reached, not an overflow).
SourceDuTemps::Instant echeanceApres(SourceDuTemps::Instant maintenant, SourceDuTemps::Duree delai);

// The monotonic clock (std::chrono::steady_clock): made once, never destroyed.
std::shared_ptr<SourceDuTemps> horlogeMonotone();

}  // namespace mirune
