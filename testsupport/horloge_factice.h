// HorlogeFactice: a clock that only the test moves. Time stands still until avancer(), which
// moves it forward and then waits until every queue on this clock has run the tasks that
// came due and is waiting again: after it, "nothing happened" is a fact, not a hope. The
// queues' threads never sleep on real time while they wait on this clock.
//
// What a task of a queue on this clock posts to another such queue is waited for too. What
// a queue's task starts elsewhere (a thread, a socket's peer) is not; nor is a task posted by
// a thread of no queue (a reader thread, the test's) while avancer() runs: a test waits for
// such a thread's work to be posted (an event it records) before it moves the clock. Calling
// avancer() from a task of a queue on this clock would wait for that task itself: it gives up
// after its real-time limit and says so.
//
// Any thread may call it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/base/horloge.h"
#include "platform/base/verrou.h"

namespace mirune::test {

class HorlogeFactice final : public SourceDuTemps {
 public:
  static constexpr std::chrono::seconds attenteParDefaut{10};

  Instant maintenant() const override;

  // Moves the time forward by `duree` (none when zero or less), then waits until every queue
  // on this clock is idle: nothing due, its thread waiting. False when one is still busy
  // after `limite` of real time.
  bool avancer(Duree duree, std::chrono::steady_clock::duration limite = attenteParDefaut);
  // avancer() by nothing: the queues run what is due now, then are idle.
  bool calmer(std::chrono::steady_clock::duration limite = attenteParDefaut) {
    return avancer(Duree::zero(), limite);
  }

  void attendre(PointDAttente& point, Instant echeance) override REQUIRES(point.verrou);
  // The queue is busy from the moment it is given a task until its thread waits again.
  void reveiller(PointDAttente& point) override REQUIRES(point.verrou);
  void inscrire(const std::shared_ptr<PointDAttente>& point) override;
  void desinscrire(const PointDAttente& point) override;

 private:
  struct Inscrit {
    std::weak_ptr<PointDAttente> point;
    bool enAttente = false;  // its thread waits, nothing being due nor given since
    std::uint64_t tour = 0;  // the move of the clock its thread last saw before waiting
  };

  bool calmes(std::uint64_t tour) const REQUIRES(verrou_);

  // Taken inside a queue's lock (by that queue's thread, or a thread posting to it), never
  // the other way round.
  mutable Verrou verrou_;
  Condition calme_;  // a queue started waiting or went away
  // Far from the steady clock's epoch, so that a test's arithmetic never goes below it.
  Instant maintenant_ GUARDED_BY(verrou_) = Instant(std::chrono::hours(24 * 365));
  std::uint64_t tour_ GUARDED_BY(verrou_) = 0;  // how many times the clock was moved
  std::map<const PointDAttente*, Inscrit> inscrits_ GUARDED_BY(verrou_);
};

}  // namespace mirune::test
