#include "platform/base/file.h"

#include <cstdint>
#include <map>
#include <utility>

#include "platform/base/fil.h"
#include "platform/base/verrou.h"

namespace mirune {

namespace {

// The queue whose thread is the calling one, as the address of its state; null elsewhere.
thread_local const void* etatDuFilCourant = nullptr;

}  // namespace

// The queue's lock and condition are those of its waiting point, through which its thread
// waits on the queue's clock.
struct File::Etat : PointDAttente {
  // Deadline, then posting number: the map's order is the order in which tasks run.
  using Cle = std::pair<SourceDuTemps::Instant, std::uint64_t>;

  Etat(std::string e, std::shared_ptr<SourceDuTemps> h)
      : etiquette(std::move(e)), horloge(std::move(h)) {}

  // Gives the task to the queue, or drops it once the queue is stopping. The task's
  // captures are destroyed by the caller, after the lock is released.
  //
  // The queue's thread is woken with the lock held: once the task is visible to that
  // thread, the poster touches the queue no more, so whoever sees the task run may destroy
  // the queue at once, even before the post has returned.
  void planifier(File::Duree delai, Tache& tache) EXCLUDES(verrou) {
    VerrouTenu tenu(verrou);
    if (arrete) return;
    const Cle cle{echeanceApres(horloge->maintenant(), delai), prochainNumero++};
    // Only a task that goes first changes what the thread waits for: one due after another
    // (a time-out among many) leaves it asleep.
    const bool premiere = taches.empty() || cle < taches.begin()->first;
    taches.emplace(cle, std::move(tache));
    if (premiere) horloge->reveiller(*this);
  }

  // Stops the queue and hands back the tasks that will never run.
  std::map<Cle, Tache> arreter() EXCLUDES(verrou) {
    std::map<Cle, Tache> abandonnees;
    VerrouTenu tenu(verrou);
    arrete = true;
    abandonnees.swap(taches);
    condition.reveillerUn();
    return abandonnees;
  }

  // The body of the queue's thread.
  void travailler() EXCLUDES(verrou) {
    nommerLeFilCourant(etiquette);
    etatDuFilCourant = this;
    for (;;) {
      Tache tache;
      {
        VerrouTenu tenu(verrou);
        if (!attendreLaSuivante(tache)) break;
      }
      tache();
      // `tache` and its captures are destroyed here, without the lock.
    }
    horloge->desinscrire(*this);
  }

  // Waits until the earliest task is due and takes it; false once the queue is stopping.
  bool attendreLaSuivante(Tache& tache) REQUIRES(verrou) {
    for (;;) {
      if (arrete) return false;
      const auto premiere = taches.begin();
      if (premiere == taches.end() || premiere->first.first > horloge->maintenant()) {
        horloge->attendre(*this, premiere == taches.end() ? SourceDuTemps::Instant::max()
                                                          : premiere->first.first);
        continue;
      }
      tache = std::move(premiere->second);
      taches.erase(premiere);
      return true;
    }
  }

  const std::string etiquette;
  const std::shared_ptr<SourceDuTemps> horloge;
  // `condition` is signalled when a task is posted or the queue is stopping.
  std::map<Cle, Tache> taches GUARDED_BY(verrou);
  std::uint64_t prochainNumero GUARDED_BY(verrou) = 0;
  bool arrete GUARDED_BY(verrou) = false;
};

File::File(std::string etiquette, std::shared_ptr<SourceDuTemps> horloge)
    : etat_(std::make_shared<Etat>(std::move(etiquette), std::move(horloge))) {
  etat_->horloge->inscrire(etat_);
  fil_ = std::thread([etat = etat_] { etat->travailler(); });
}

File::~File() {
  // Destroyed here, on the destroying thread and without the lock; a capture's destructor
  // that posts to this queue finds it stopping and its task is dropped in turn.
  etat_->arreter().clear();
  if (estCourante()) {
    // Called from the queue's own thread: it cannot be joined from there. It holds the
    // state itself and ends once the current task (and its captures) are done.
    fil_.detach();
  } else {
    fil_.join();
  }
}

const std::string& File::etiquette() const { return etat_->etiquette; }

const std::shared_ptr<SourceDuTemps>& File::horloge() const { return etat_->horloge; }

void File::async(Tache tache) { asyncApres(Duree::zero(), std::move(tache)); }

void File::asyncApres(Duree delai, Tache tache) {
  if (!tache) return;
  etat_->planifier(delai, tache);
  // A task the queue refused is destroyed here, after the lock was released.
}

bool File::estCourante() const { return etatDuFilCourant == etat_.get(); }

}  // namespace mirune
