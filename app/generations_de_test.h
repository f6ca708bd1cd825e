// GenerationsVues: records the generations a model publishes, for the tests of the
// application, and lets a test wait for them (condition variable, deadline), never by
// sleeping. The callback may run on any thread; the rest belongs to the test's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/etats.h"
#include "platform/base/verrou.h"

namespace mirune::test {

class GenerationsVues {
 public:
  using Duree = std::chrono::steady_clock::duration;
  static constexpr Duree attenteParDefaut = std::chrono::seconds(10);

  EtatsDesFichiers::SurGeneration rappel() {
    return [this](std::uint64_t generation) {
      VerrouTenu tenu(verrou_);
      vues_.push_back(generation);
      condition_.reveillerTous();
    };
  }

  std::vector<std::uint64_t> vues() const {
    VerrouTenu tenu(verrou_);
    return vues_;
  }

  // Waits until at least `nombre` generations were published.
  bool attendre(std::size_t nombre, Duree attente = attenteParDefaut) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    VerrouTenu tenu(verrou_);
    while (vues_.size() < nombre) {
      if (!condition_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        return vues_.size() >= nombre;
      }
    }
    return true;
  }

  // Waits until `condition` holds, looking again after each new generation (the model
  // publishes one after any change of state).
  bool attendreQue(const std::function<bool()>& condition, Duree attente = attenteParDefaut) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    for (;;) {
      std::size_t vues = 0;
      {
        VerrouTenu tenu(verrou_);
        vues = vues_.size();
      }
      if (condition()) return true;
      const auto reste = echeance - std::chrono::steady_clock::now();
      if (reste <= Duree::zero()) return false;
      attendre(vues + 1, reste);
    }
  }

 private:
  mutable Verrou verrou_;
  Condition condition_;
  std::vector<std::uint64_t> vues_ GUARDED_BY(verrou_);
};

}  // namespace mirune::test
