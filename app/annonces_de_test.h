// Annonces: the application's visible lines, recorded from its announcement callback,
// read back or waited for. For the tests of the application only; the callback may run
// on any of the application's threads while a test thread reads.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "platform/base/verrou.h"

namespace mirune::test {

class Annonces {
 public:
  // The callback to hand to Application::demarrer; it must not outlive this object.
  Application::Annonce rappel() {
    return [this](std::string ligne) {
      VerrouTenu tenu(verrou_);
      lignes_.push_back(std::move(ligne));
      condition_.reveillerTous();
    };
  }

  std::vector<std::string> lignes() const {
    VerrouTenu tenu(verrou_);
    return lignes_;
  }

  // True once that line was announced; false after ten seconds without it.
  bool attendre(const std::string& ligne) {
    const auto echeance = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    VerrouTenu tenu(verrou_);
    while (std::find(lignes_.begin(), lignes_.end(), ligne) == lignes_.end()) {
      if (!condition_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        return false;
      }
    }
    return true;
  }

 private:
  mutable Verrou verrou_;
  Condition condition_;
  std::vector<std::string> lignes_ GUARDED_BY(verrou_);
};

}  // namespace mirune::test
