/*
 * Follows the application's log, mirune.log in the container, on a thread of its own, and hands
 * each new complete line, without its timestamp, to the callback. The constructor starts from the
 * file's current end, so earlier lines are not replayed. inotify events on the container folder
 * wake the thread; the destructor writes to an eventfd to stop it, and the thread reads the file
 * one last time before it is joined.
 */
#include "packaging/suivi_du_journal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "app/horodatage.h"

namespace mirune::demo {

SuiviDuJournal::SuiviDuJournal(std::string conteneur, SurLigne surLigne)
    : chemin_(conteneur + "/mirune.log"),
      surLigne_(std::move(surLigne)),
      inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      arret_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The folder is watched rather than the file, so a log created or replaced later is still seen.
  if (inotify_.valide()) {
    ::inotify_add_watch(inotify_.get(), conteneur.c_str(),
                        IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
  }
  struct stat etat {};
  if (::lstat(chemin_.c_str(), &etat) == 0 && S_ISREG(etat.st_mode)) {
    lu_ = etat.st_size;
    inode_ = etat.st_ino;
  }
  fil_ = std::thread([this] { suivre(); });
}

SuiviDuJournal::~SuiviDuJournal() {
  const std::uint64_t un = 1;
  [[maybe_unused]] const ssize_t ecrit = ::write(arret_.get(), &un, sizeof(un));
  fil_.join();
}

void SuiviDuJournal::suivre() {
  char evenements[4096];
  for (;;) {
    pollfd attentes[2] = {{arret_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    // Without inotify (out of watches), the file is read again every tenth of a second.
    const int prets = ::poll(attentes, 2, inotify_.valide() ? -1 : 100);
    // EINTR loops again; any other poll failure, or the stop signal, ends the loop, and the final
    // relever() still reads what was written.
    if (prets < 0 && errno != EINTR) break;
    if (attentes[0].revents != 0) break;
    if (attentes[1].revents != 0) {
      // Events are drained only to clear readiness; their content is never used, because every
      // wake-up rereads the file.
      while (::read(inotify_.get(), evenements, sizeof(evenements)) > 0) {
      }
    }
    relever();
  }
  relever();
}

void SuiviDuJournal::relever() {
  const Descripteur fichier(
      ::open(chemin_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat etat {};
  if (!fichier.valide() || ::fstat(fichier.get(), &etat) != 0 || !S_ISREG(etat.st_mode)) return;
  // Example: 100 bytes read, and the file now holds 40: it was truncated, so reading starts again
  // from 0.
  if (etat.st_ino != inode_ || etat.st_size < lu_) {  // another file: from its start
    inode_ = etat.st_ino;
    lu_ = 0;
    reste_.clear();
  }
  char octets[64 * 1024];
  for (;;) {
    const ssize_t lus = ::pread(fichier.get(), octets, sizeof(octets), lu_);
    if (lus < 0 && errno == EINTR) continue;
    if (lus <= 0) break;
    lu_ += lus;
    reste_.append(octets, static_cast<std::size_t>(lus));
  }
  // An unfinished last line stays in reste_ until its newline arrives.
  for (std::size_t fin = reste_.find('\n'); fin != std::string::npos; fin = reste_.find('\n')) {
    std::string ligne(sansHorodatage(std::string_view(reste_).substr(0, fin)));
    reste_.erase(0, fin + 1);
    if (surLigne_) surLigne_(std::move(ligne));
  }
}

}  // namespace mirune::demo
