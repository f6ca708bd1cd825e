// BoucleGlib: the Boucle of a GLib program, its default main context (Nautilus's main
// thread). Tasks run from sources attached to that context; a task still pending when the
// context is destroyed is released without running.
#pragma once

#include "hosts/nautilus/boucle.h"

namespace mirune::nautilus {

class BoucleGlib final : public Boucle {
 public:
  void poster(Tache tache) override;
  void posterApres(std::chrono::milliseconds delai, Tache tache) override;
};

}  // namespace mirune::nautilus
