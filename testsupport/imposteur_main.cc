// An impostor of the desktop application, for tests: it takes the application's socket,
// then makes the genuine application's executable stand for it.
//
//   mirune-imposteur <socket path> <journal> <genuine executable> [--trace-moi]
//
// It binds and listens on the socket (the descriptor survives exec), forks a child that
// keeps the listening descriptor and talks on every connection it accepts
// (imposteur_parole.h), writes "p" on its standard output, then execs the genuine
// executable with "--attendre" (the listening program waits forever), under
// PTRACE_TRACEME with --trace-moi (stopped at the exec, its parent as tracer). The socket's
// credentials name the process that listened: now the genuine executable. Standard output
// is close-on-exec, so the test sees the exec as the end of that pipe.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/imposteur_parole.h"

namespace {

[[noreturn]] void echouer(const char* quoi) {
  std::fprintf(stderr, "mirune-imposteur: %s: %s\n", quoi, std::strerror(errno));
  ::_exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "--trace-moi") == 0)) {
    errno = EINVAL;
    echouer("usage: mirune-imposteur <socket> <journal> <executable> [--trace-moi]");
  }
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof adresse.sun_path) echouer("socket path");
  std::strcpy(adresse.sun_path, argv[1]);
  const int ecoute = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited by the exec'd program
  if (ecoute < 0) echouer("socket");
  ::unlink(argv[1]);
  if (::bind(ecoute, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) echouer("bind");
  if (::listen(ecoute, 8) != 0) echouer("listen");

  const pid_t enfant = ::fork();
  if (enfant < 0) echouer("fork");
  if (enfant == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // goes with the test's child
    ::close(1);                          // only the exec'd parent's end tells the test
    mirune::test::imposteur::parler(ecoute, argv[2]);
  }
  if (::fcntl(1, F_SETFD, FD_CLOEXEC) != 0 || ::write(1, "p", 1) != 1) echouer("ready");
  if (argc == 5 && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) echouer("ptrace");
  ::execl(argv[3], argv[3], "--attendre", static_cast<char*>(nullptr));
  echouer("exec");
}
