// Boucle: the main loop of the file manager's process, through which work reaches its main
// thread (GLib's main context in Nautilus, Nemo and Caja; a loop the test drives in the tests).
#pragma once

#include <chrono>

#include "platform/base/tache.h"

namespace mirune::hote {

class Boucle {
 public:
  virtual ~Boucle() = default;
  // Runs `tache` on the main thread, soon, after the work already posted. Any thread.
  virtual void poster(Tache tache) = 0;
  // Runs `tache` on the main thread once `delai` has passed. Main thread only.
  virtual void posterApres(std::chrono::milliseconds delai, Tache tache) = 0;
};

}  // namespace mirune::hote
