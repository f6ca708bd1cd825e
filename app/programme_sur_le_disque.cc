#include "app/programme_sur_le_disque.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mirune {

std::optional<ProgrammeSurLeDisque> ProgrammeSurLeDisque::surveiller() {
  char chemin[PATH_MAX];
  const ssize_t longueur = ::readlink("/proc/self/exe", chemin, sizeof chemin);
  if (longueur <= 0 || static_cast<std::size_t>(longueur) >= sizeof chemin) return std::nullopt;
  const std::string programme(chemin, static_cast<std::size_t>(longueur));
  const std::size_t barre = programme.rfind('/');
  if (barre == std::string::npos) return std::nullopt;
  const std::string dossier = barre == 0 ? "/" : programme.substr(0, barre);

  Descripteur executable(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  Descripteur inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!executable.valide() || !inotify.valide()) return std::nullopt;
  // A rename over the program (IN_MOVED_TO), its removal (IN_DELETE), or the folder itself
  // going (IN_DELETE_SELF, IN_MOVE_SELF) with the package.
  if (::inotify_add_watch(
          inotify.get(), dossier.c_str(),
          IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    return std::nullopt;
  }
  return ProgrammeSurLeDisque(std::move(inotify), std::move(executable));
}

bool ProgrammeSurLeDisque::disparu() {
  alignas(inotify_event) char evenements[4096];
  while (true) {
    const ssize_t lus = ::read(inotify_.get(), evenements, sizeof evenements);
    if (lus > 0) continue;
    if (lus < 0 && errno == EINTR) continue;
    break;  // drained (EAGAIN), or the watch is broken: the link count still answers
  }
  struct stat etat {};
  return ::fstat(executable_.get(), &etat) == 0 && etat.st_nlink == 0;
}

}  // namespace mirune
