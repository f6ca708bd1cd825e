// File: a serial queue (the dispatch stand-in). Tasks run one at a time, in order, on a
// thread of the queue's own, named after its label (see platform/fil.h); delayed tasks run
// no earlier than their deadline on the queue's clock (the monotonic clock unless another
// is given, see platform/base/horloge.h), in deadline order (ties in posting order). A task
// posted with async is due at once and so takes its place among the delayed tasks that are
// already due: several async tasks from one thread run in posting order.
//
// Any thread may post. The queue may be destroyed from any thread, one of its own tasks
// included: pending tasks are then dropped unrun (their captures destroyed), the task
// running at that moment finishes, and no task starts afterwards. Destroying it from
// another thread waits for the running task to finish; destroying it from its own thread
// (a task, or the destructor of a task's capture) returns at once, the thread ending on its
// own after the task. Tasks posted while the queue is being destroyed are dropped.
//
// A task's captures are destroyed without the queue's lock held, on the queue's thread once
// the task has run, or on the posting or destroying thread for a task that never runs: a
// capture's destructor may post to the queue or destroy it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/horloge.h"
#include "platform/base/tache.h"

namespace mirune {

class File {
 public:
  using Duree = SourceDuTemps::Duree;

  explicit File(std::string etiquette, std::shared_ptr<SourceDuTemps> horloge = horlogeMonotone());
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& etiquette() const;
  // The clock the delays are counted on.
  const std::shared_ptr<SourceDuTemps>& horloge() const;
  // An empty task is ignored.
  void async(Tache tache);
  // Runs the task once, `delai` from now; a delay of zero or less makes it due at once.
  void asyncApres(Duree delai, Tache tache);
  // True when called on this queue's thread: from one of its tasks (or the destructor of
  // a task's capture).
  bool estCourante() const;

 private:
  struct Etat;
  // Shared with the queue's thread, which keeps it alive after the queue is gone.
  std::shared_ptr<Etat> etat_;
  std::thread fil_;
};

}  // namespace mirune
