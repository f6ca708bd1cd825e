// BoucleQt: the Boucle of a Qt program, its application object's thread (Dolphin's main
// thread). Tasks posted from any thread are queued events of the application object; a
// task still pending when the application object is destroyed is released without running.
#pragma once

#include "hosts/commun/boucle.h"

namespace mirune::hote::dolphin {

class BoucleQt final : public Boucle {
 public:
  void poster(Tache tache) override;
  void posterApres(std::chrono::milliseconds delai, Tache tache) override;
};

}  // namespace mirune::hote::dolphin
