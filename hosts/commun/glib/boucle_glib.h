// BoucleGlib: the Boucle of a GLib program, its default main context (the file manager's
// main thread). Tasks run from sources attached to that context; a task still pending when the
// context is destroyed is released without running.
#pragma once

#include <string>
#include <utility>

#include "hosts/commun/boucle.h"

namespace mirune::hote {

class BoucleGlib final : public Boucle {
 public:
  // `nom`: the file manager's name, in what a task that throws leaves on the error output.
  explicit BoucleGlib(std::string nom) : nom_(std::move(nom)) {}
  void poster(Tache tache) override;
  void posterApres(std::chrono::milliseconds delai, Tache tache) override;

 private:
  const std::string nom_;
};

}  // namespace mirune::hote
