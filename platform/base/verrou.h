// Verrou: a non-recursive mutual-exclusion lock that Clang's thread-safety analysis
// can see (libstdc++'s std::mutex carries no annotations), with its scoped holder
// VerrouTenu and a condition variable that waits on it. Any thread may use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/annotations.h"

namespace mirune {

class CAPABILITY("mutex") Verrou {
 public:
  Verrou() = default;
  Verrou(const Verrou&) = delete;
  Verrou& operator=(const Verrou&) = delete;

  void prendre() ACQUIRE() { mutex_.lock(); }
  void rendre() RELEASE() { mutex_.unlock(); }

 private:
  friend class Condition;
  std::mutex mutex_;
};

// Holds a Verrou for the life of the scope.
class SCOPED_CAPABILITY VerrouTenu {
 public:
  explicit VerrouTenu(Verrou& verrou) ACQUIRE(verrou) : verrou_(verrou) { verrou_.prendre(); }
  ~VerrouTenu() RELEASE() { verrou_.rendre(); }
  VerrouTenu(const VerrouTenu&) = delete;
  VerrouTenu& operator=(const VerrouTenu&) = delete;

 private:
  Verrou& verrou_;
};

// A condition variable bound to the Verrou its caller holds.
class Condition {
 public:
  void attendre(Verrou& verrou) REQUIRES(verrou) {
    std::unique_lock<std::mutex> tenu(verrou.mutex_, std::adopt_lock);
    condition_.wait(tenu);
    tenu.release();
  }
  // Waits until woken or until the deadline; true when woken before it (or spuriously).
  bool attendreJusqua(Verrou& verrou, std::chrono::steady_clock::time_point echeance)
      REQUIRES(verrou) {
    std::unique_lock<std::mutex> tenu(verrou.mutex_, std::adopt_lock);
    const bool avant = condition_.wait_until(tenu, echeance) == std::cv_status::no_timeout;
    tenu.release();
    return avant;
  }
  void reveillerUn() { condition_.notify_one(); }
  void reveillerTous() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace mirune
