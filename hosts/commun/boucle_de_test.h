// BoucleDeTest: a Boucle for tests (the main loop, run by the test's own thread).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "hosts/commun/boucle.h"
#include "platform/base/verrou.h"

namespace mirune::hote {

// The main loop, driven by the test's thread: tasks posted from any thread run when the
// test turns it; delayed tasks wait for the test to move time on.
class BoucleDeTest final : public Boucle {
 public:
  void poster(Tache tache) override {
    VerrouTenu tenu(verrou_);
    taches_.push_back(std::move(tache));
    arrivee_.reveillerTous();
  }
  void posterApres(std::chrono::milliseconds delai, Tache tache) override {
    VerrouTenu tenu(verrou_);
    differees_.push_back({delai, std::move(tache)});
  }
  // Runs the tasks posted so far, and those they post.
  void tourner() {
    while (Tache tache = prendre()) tache();
  }
  // Turns until `condition` holds (the condition runs on this thread, between tasks).
  bool tournerJusqua(const std::function<bool()>& condition) {
    const auto echeance = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      tourner();
      if (condition()) return true;
      VerrouTenu tenu(verrou_);
      if (taches_.empty() && !arrivee_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        return false;
      }
    }
  }
  // The delays of the tasks waiting, in order.
  std::vector<std::chrono::milliseconds> delais() {
    VerrouTenu tenu(verrou_);
    std::vector<std::chrono::milliseconds> liste;
    for (const auto& [delai, tache] : differees_) liste.push_back(delai);
    return liste;
  }
  // Time passes: the delayed tasks run.
  void avancer() {
    std::deque<std::pair<std::chrono::milliseconds, Tache>> pretes;
    {
      VerrouTenu tenu(verrou_);
      pretes.swap(differees_);
    }
    for (auto& [delai, tache] : pretes) tache();
    tourner();
  }

 private:
  Tache prendre() {
    VerrouTenu tenu(verrou_);
    if (taches_.empty()) return {};
    Tache tache = std::move(taches_.front());
    taches_.pop_front();
    return tache;
  }

  Verrou verrou_;
  Condition arrivee_;
  std::deque<Tache> taches_ GUARDED_BY(verrou_);
  std::deque<std::pair<std::chrono::milliseconds, Tache>> differees_ GUARDED_BY(verrou_);
};

}  // namespace mirune::hote
