// PairVerifie: the process that a connection's peer check accepted, and the reading of
// that connection so that every byte taken from it was written by that very process.
//
// The check names the process that called listen(); nothing says that it is the one
// writing on the connection: the connection may be held by another process (one forked
// before an exec of the genuine executable keeps the listening socket), and bytes may
// have been queued before the check by the process's earlier image (same pid after exec).
// So the socket is asked, before it connects, for the credentials of the writer of every
// byte it receives (SO_PASSCRED, and SO_PASSPIDFD where the kernel has it; one read never
// joins bytes of two writers), and:
//  - the bytes already queued when the check ends are discarded, never read as lines
//    (ecarterLeDejaRecu); queued by another process, they refuse the peer;
//  - every later read must come from the checked process, which must still live when the
//    read returns: it then lived when the bytes were written, after the check ended, so
//    the pid named it (a pid is not reused while its process lives); with a writer's
//    pidfd (SO_PASSPIDFD), that pidfd must also name the same process.
//
// Kernels without SO_PEERPIDFD (before 6.5): the check takes its pidfd with pidfd_open of
// SO_PEERCRED's pid, which may by then name another process; the rules above still hold
// the connection to the process that was checked, whichever it is.
//
// One object per connection, used by one thread at a time; owns a pidfd of the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/base/descripteur.h"
#include "platform/signature/signature_code.h"

namespace mirune {

// Whether the kernel's SO_PEERPIDFD (and SO_PASSPIDFD) may be used: not when a test said
// so (simulerUnNoyauSansPidfdDuPair), nor when the environment variable
// MIRUNE_SANS_SO_PEERPIDFD is set to anything but "" or "0" (read once), which lets a
// whole test run take the path of kernels before 6.5.
bool pidfdDuPairDisponible();
// Tests: take the path of kernels without SO_PEERPIDFD from now on (true), or the
// kernel's own (false). Any thread.
void simulerUnNoyauSansPidfdDuPair(bool sans);

// Asks the kernel for the credentials of the writer of every byte the Unix socket fd
// receives. Before connect(), so that no byte arrives without them. True on success.
bool demanderLesAuteurs(int fd);

class PairVerifie {
 public:
  // The process the token names (its pidfd is duplicated); nothing when it is gone.
  static std::optional<PairVerifie> depuisJeton(const JetonDAudit& jeton);

  pid_t pid() const { return pid_; }

  // What one read gave.
  struct Lecture {
    enum class Cas {
      octets,    // `taille` bytes written by the checked process
      fin,       // end of the stream, an error, or the checked process has gone
      etranger,  // bytes written by another process, or by a writer the kernel did not name
    };
    Cas cas;
    std::size_t taille = 0;
  };
  // One recvmsg() of at most `taille` bytes into `tampon`, blocking; a call a signal
  // interrupts is made again. Descriptors passed with the bytes are closed.
  Lecture lire(int fd, char* tampon, std::size_t taille) const;

  // Discards, without blocking, the bytes queued in fd now. False when some were written
  // by another process, or could not be read.
  bool ecarterLeDejaRecu(int fd) const;

 private:
  PairVerifie() = default;
  bool vivant() const;

  Descripteur pidfd_;
  pid_t pid_ = 0;
  std::uint64_t inode_ = 0;  // the pidfd's inode: one per process on kernels with pidfs
};

}  // namespace mirune
