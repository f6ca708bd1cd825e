/*
 * Tells whether a descriptor's file system is FUSE, and whether a process open as a /proc/<pid>
 * folder shares this process's user and pid namespaces. Both retry their system calls while
 * interrupted by a signal. Namespaces are compared by the device and inode of their `ns` links.
 */
#include "platform/signature/espaces_et_montages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

namespace mirune {
namespace {

constexpr long magieFuse = 0x65735546;  // FUSE_SUPER_MAGIC, also fuseblk's

// The namespace the link `ns/<nom>` names: its device and inode.
bool espace(int dossier, const char* nom, struct stat& etat) {
  // Interrupted calls are retried, so a signal never turns a present link into a false result.
  int resultat;
  do {
    resultat = ::fstatat(dossier, nom, &etat, 0);
  } while (resultat != 0 && errno == EINTR);
  return resultat == 0;
}

}  // namespace

bool surFuse(int fd) {
  struct statfs systeme {};
  int resultat;
  do {
    resultat = ::fstatfs(fd, &systeme);
  } while (resultat != 0 && errno == EINTR);
  // A failed fstatfs counts as FUSE, so a descriptor that cannot be inspected is never taken as a
  // trusted file system.
  return resultat != 0 || systeme.f_type == magieFuse;
}

// Both namespaces must match, or the result is false; a link that cannot be stat'ed on either side
// also gives false.
bool dansNosEspacesDeNoms(int proc) {
  const struct {
    const char* sien;
    const char* notre;
  } espaces[] = {{"ns/user", "/proc/self/ns/user"}, {"ns/pid", "/proc/self/ns/pid"}};
  for (const auto& un : espaces) {
    struct stat sien {
    }, notre{};
    // The peer's link is resolved relative to the open /proc/<pid> descriptor, so the check
    // follows that process even if the pid number is later reused.
    if (!espace(proc, un.sien, sien) || !espace(AT_FDCWD, un.notre, notre) ||
        sien.st_dev != notre.st_dev || sien.st_ino != notre.st_ino) {
      return false;
    }
  }
  return true;
}

}  // namespace mirune
