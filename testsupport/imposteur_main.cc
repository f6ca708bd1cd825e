// An impostor of the desktop application, for tests: it takes the application's socket,
// then makes the genuine application's executable stand for it.
//
//   mirune-imposteur <socket path> <journal> <genuine executable> [--trace-moi | --espaces]
//   mirune-imposteur --espaces-possibles
//
// It binds and listens on the socket (the descriptor survives exec), forks a child that
// keeps the listening descriptor and talks on every connection it accepts
// (imposteur_parole.h), writes "p" on its standard output, then execs the genuine
// executable with "--attendre" (the listening program waits forever), under
// PTRACE_TRACEME with --trace-moi (stopped at the exec, its parent as tracer). The socket's
// credentials name the process that listened: now the genuine executable. Standard output
// is close-on-exec, so the test sees the exec as the end of that pipe.
//
// With --espaces it first makes a user namespace and a pid namespace of its own (where it
// is root), and does all of the above in the first process of that pid namespace; the
// talking child, root there too, names that process (the genuine executable, pid 1 there)
// as the writer of every byte it sends. It exits with 3, before writing anything, when the
// system gives no such namespaces. With --espaces-possibles alone it only tells whether it
// could: exit status 0, or 3. (A test process cannot try it itself: unshare() of a user
// namespace wants a process of one thread, which a sanitizer's runtime may not leave.)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

bool ecrireDans(const char* chemin, const std::string& texte) {
  const int fichier = ::open(chemin, O_WRONLY | O_CLOEXEC);
  const bool ecrit = fichier >= 0 && ::write(fichier, texte.data(), texte.size()) ==
                                         static_cast<ssize_t>(texte.size());
  if (fichier >= 0) ::close(fichier);
  return ecrit;
}

// Makes the user and pid namespaces, the same user and group mapped inside; from the fork
// that follows, the child is pid 1 of the new pid namespace. This process stays outside,
// waits for that child, and ends with it.
void entrerDansDesEspacesAMoi() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(3);
  if (!ecrireDans("/proc/self/setgroups", "deny") ||
      !ecrireDans("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !ecrireDans("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    echouer("id maps");
  }
  const pid_t premier = ::fork();
  if (premier < 0) echouer("fork");
  if (premier == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return;
  }
  ::close(1);  // the first process's end alone tells the test
  int statut = 0;
  while (::waitpid(premier, &statut, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(statut) ? WEXITSTATUS(statut) : 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--espaces-possibles") == 0) {
    // _exit: no exit-time work (a leak checker's, say) in the namespaces just made.
    ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : 3);
  }
  const bool traceMoi = argc == 5 && std::strcmp(argv[4], "--trace-moi") == 0;
  const bool espaces = argc == 5 && std::strcmp(argv[4], "--espaces") == 0;
  if (argc != 4 && !traceMoi && !espaces) {
    errno = EINVAL;
    echouer("usage: mirune-imposteur <socket> <journal> <executable> [--trace-moi | --espaces]");
  }
  if (espaces) entrerDansDesEspacesAMoi();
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
    if (espaces) mirune::test::imposteur::pidAnnonce = ::getppid();
    mirune::test::imposteur::parler(ecoute, argv[2]);
  }
  if (::fcntl(1, F_SETFD, FD_CLOEXEC) != 0 || ::write(1, "p", 1) != 1) echouer("ready");
  if (traceMoi && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) echouer("ptrace");
  ::execl(argv[3], argv[3], "--attendre", static_cast<char*>(nullptr));
  echouer("exec");
}
