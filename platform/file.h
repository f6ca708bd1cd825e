// File: a serial queue (the dispatch stand-in). Tasks run one at a time, in order, on a
// thread of the queue's own, named after its label; delayed tasks run no earlier than
// their deadline on the steady clock, in deadline order (ties in posting order).
//
// Any thread may post. The queue may be destroyed from any thread, one of its own tasks
// included: pending tasks are then dropped unrun (their captures destroyed), the task
// running at that moment finishes, and no task starts afterwards. Destroying it from
// another thread waits for the running task to finish.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/tache.h"

namespace mirune {

class File {
 public:
  using Duree = std::chrono::steady_clock::duration;

  explicit File(std::string etiquette);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& etiquette() const;
  void async(Tache tache);
  void asyncApres(Duree delai, Tache tache);
  // True when called from a task of this queue.
  bool estCourante() const;

 private:
  struct Etat;
  std::shared_ptr<Etat> etat_;
};

}  // namespace mirune
