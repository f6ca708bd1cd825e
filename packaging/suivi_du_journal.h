// SuiviDuJournal: follows the application's log in its container ("mirune.log", to which
// every instance appends its lines, the one the extension opens with its standard streams
// on /dev/null included) and hands over each new whole line, without the time in front of
// it. It starts at the file's current end, is woken by inotify on the container's folder,
// reads the file again from its start when it was replaced or shortened, and reads it one
// last time when stopped.
//
// Threads: the callback runs on the follower's own thread, with no lock held; the owner's
// thread builds and destroys.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/base/descripteur.h"

namespace mirune::demo {

class SuiviDuJournal {
 public:
  using SurLigne = std::function<void(std::string ligne)>;

  SuiviDuJournal(std::string conteneur, SurLigne surLigne);
  // Reads what was added last, then stops.
  ~SuiviDuJournal();
  SuiviDuJournal(const SuiviDuJournal&) = delete;
  SuiviDuJournal& operator=(const SuiviDuJournal&) = delete;

 private:
  void suivre();
  void relever();  // reads what was added since the last time

  const std::string chemin_;
  const SurLigne surLigne_;
  Descripteur inotify_;
  Descripteur arret_;  // an eventfd
  // The follower's alone once it runs.
  off_t lu_ = 0;
  ino_t inode_ = 0;
  std::string reste_;  // a line not ended yet
  std::thread fil_;
};

}  // namespace mirune::demo
