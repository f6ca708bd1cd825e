// LecteurDeLignes: a thread that reads a descriptor (a pipe from a child process) and
// hands over each whole line, without its line feed; at the end of the input a last line
// without line feed is handed over too. It stops at the end of the input or when asked,
// whichever comes first, so that a process that keeps the pipe open (a grandchild that
// inherited it) never holds the reader. A line longer than `ligneMax` is cut there.
//
// Threads: the callback runs on the reader's thread, with no lock of this class held;
// the owner's thread builds, waits, stops and destroys. Owns the descriptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "platform/base/descripteur.h"
#include "platform/base/verrou.h"

namespace mirune::demo {

class LecteurDeLignes {
 public:
  using SurLigne = std::function<void(std::string ligne)>;
  static constexpr std::size_t ligneMax = 32 * 1024 * 1024;

  LecteurDeLignes(Descripteur entree, SurLigne surLigne);
  // arreter().
  ~LecteurDeLignes();
  LecteurDeLignes(const LecteurDeLignes&) = delete;
  LecteurDeLignes& operator=(const LecteurDeLignes&) = delete;

  // Waits until the end of the input has been read and every line handed over, or the
  // deadline; true in the first case.
  bool attendreLaFin(std::chrono::steady_clock::time_point echeance);
  // Stops reading (lines not yet read are lost) and joins the thread. Idempotent.
  void arreter();

 private:
  void lire();

  Descripteur entree_;
  Descripteur arret_;  // an eventfd, written to stop the reader
  const SurLigne surLigne_;
  Verrou verrou_;
  Condition changement_;
  bool fini_ GUARDED_BY(verrou_) = false;
  std::thread fil_;
};

}  // namespace mirune::demo
