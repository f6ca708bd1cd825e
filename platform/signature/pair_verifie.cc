#include "platform/signature/pair_verifie.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Not in Debian 12's headers; the kernel has them since 6.5.
#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 4
#endif

namespace mirune {
namespace {

std::atomic<bool>& simule() {
  static std::atomic<bool> sans{false};
  return sans;
}

bool sansPidfdParLEnvironnement() {
  static const bool sans = [] {
    const char* valeur = std::getenv("MIRUNE_SANS_SO_PEERPIDFD");
    return valeur != nullptr && std::string_view(valeur) != "" && std::string_view(valeur) != "0";
  }();
  return sans;
}

// Who wrote the bytes of one read, as the control messages say; every descriptor they
// carry is closed.
struct Auteur {
  std::optional<pid_t> pid;
  std::optional<std::uint64_t> inodeDuPidfd;
  bool illisible = false;  // truncated control data
};

Auteur auteurDe(msghdr& message) {
  Auteur auteur;
  auteur.illisible = (message.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* entete = CMSG_FIRSTHDR(&message); entete != nullptr;
       entete = CMSG_NXTHDR(&message, entete)) {
    if (entete->cmsg_level != SOL_SOCKET) continue;
    const std::size_t donnees = entete->cmsg_len - CMSG_LEN(0);
    if (entete->cmsg_type == SCM_CREDENTIALS && donnees >= sizeof(ucred)) {
      ucred credits{};
      std::memcpy(&credits, CMSG_DATA(entete), sizeof credits);
      auteur.pid = credits.pid;
    } else if (entete->cmsg_type == SCM_PIDFD || entete->cmsg_type == SCM_RIGHTS) {
      for (std::size_t i = 0; i + sizeof(int) <= donnees; i += sizeof(int)) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(entete) + i, sizeof fd);
        const Descripteur recu(fd);
        struct stat etat {};
        if (entete->cmsg_type == SCM_PIDFD && ::fstat(recu.get(), &etat) == 0) {
          auteur.inodeDuPidfd = static_cast<std::uint64_t>(etat.st_ino);
        }
      }
    }
  }
  return auteur;
}

// One recvmsg with room for the credentials, a pidfd and a few passed descriptors.
ssize_t recevoir(int fd, char* tampon, std::size_t taille, int drapeaux, Auteur& auteur) {
  alignas(cmsghdr) char controle[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) +
                                 CMSG_SPACE(16 * sizeof(int))] = {};
  iovec morceau{tampon, taille};
  msghdr message{};
  message.msg_iov = &morceau;
  message.msg_iovlen = 1;
  message.msg_control = controle;
  message.msg_controllen = sizeof controle;
  const ssize_t lus = ::recvmsg(fd, &message, drapeaux | MSG_CMSG_CLOEXEC);
  // Parsed whenever the call succeeded, so that descriptors that came are closed.
  auteur = lus >= 0 ? auteurDe(message) : Auteur{};
  return lus;
}

}  // namespace

bool pidfdDuPairDisponible() { return !simule().load() && !sansPidfdParLEnvironnement(); }

void simulerUnNoyauSansPidfdDuPair(bool sans) { simule().store(sans); }

bool demanderLesAuteurs(int fd) {
  const int oui = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &oui, sizeof oui) != 0) return false;
  // A pidfd of each writer where the kernel gives one; without, the pid and the checked
  // process's liveness suffice.
  if (pidfdDuPairDisponible()) ::setsockopt(fd, SOL_SOCKET, SO_PASSPIDFD, &oui, sizeof oui);
  return true;
}

std::optional<PairVerifie> PairVerifie::depuisJeton(const JetonDAudit& jeton) {
  if (!jeton.pidfd.valide()) return std::nullopt;
  PairVerifie pair;
  pair.pidfd_ = Descripteur(::fcntl(jeton.pidfd.get(), F_DUPFD_CLOEXEC, 3));
  std::int32_t pid = 0;
  std::memcpy(&pid, jeton.octets.data() + 16, sizeof pid);  // as jeton_pair.h lays it out
  struct stat etat {};
  if (!pair.pidfd_.valide() || pid <= 0 || ::fstat(pair.pidfd_.get(), &etat) != 0) {
    return std::nullopt;
  }
  pair.pid_ = pid;
  pair.inode_ = static_cast<std::uint64_t>(etat.st_ino);
  if (!pair.vivant()) return std::nullopt;
  return pair;
}

bool PairVerifie::vivant() const {
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), 0, nullptr, 0) != 0) return false;
  pollfd attente{pidfd_.get(), POLLIN, 0};  // readable once the process has exited
  int pret;
  do {
    pret = ::poll(&attente, 1, 0);
  } while (pret < 0 && errno == EINTR);
  return pret == 0;
}

PairVerifie::Lecture PairVerifie::lire(int fd, char* tampon, std::size_t taille) const {
  Auteur auteur;
  ssize_t lus = 0;
  do {
    lus = recevoir(fd, tampon, taille, 0, auteur);
  } while (lus < 0 && errno == EINTR);  // a signal is no end of the connection
  if (lus <= 0) return {Lecture::Cas::fin};
  if (auteur.illisible || auteur.pid != pid_ ||
      (auteur.inodeDuPidfd && *auteur.inodeDuPidfd != inode_)) {
    return {Lecture::Cas::etranger};
  }
  // Gone by now: the pid may have named another process when the bytes were written.
  // They are not read, and the connection ends as it would at the end of the stream.
  if (!vivant()) return {Lecture::Cas::fin};
  return {Lecture::Cas::octets, static_cast<std::size_t>(lus)};
}

bool PairVerifie::ecarterLeDejaRecu(int fd) const {
  int enAttente = 0;
  if (::ioctl(fd, FIONREAD, &enAttente) != 0 || enAttente < 0) return false;
  // Exactly what is queued now: bytes that arrive later were written after the check, and
  // are the reader's.
  auto reste = static_cast<std::size_t>(enAttente);
  char tampon[4096];
  while (reste > 0) {
    Auteur auteur;
    const ssize_t lus = recevoir(fd, tampon, std::min(reste, sizeof tampon), MSG_DONTWAIT, auteur);
    if (lus < 0 && errno == EINTR) continue;
    if (lus <= 0) return false;
    // The checked process's own earlier bytes (before an exec, say) are dropped unread;
    // another writer means the connection is not that process's.
    if (auteur.illisible || auteur.pid != pid_) return false;
    reste -= std::min(reste, static_cast<std::size_t>(lus));
  }
  return true;
}

}  // namespace mirune
