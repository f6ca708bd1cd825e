// The tiny program that tests copy into a signed bundle and run as the process listening
// on a Unix socket, the peer whose code signature the extension checks.
//
//   mirune-pair-de-test <socket path> [--uid <uid>] [--code-anonyme] [--page-modifiee]
//                       [--vdso-modifie] [--projeter-code <file>]
//   mirune-pair-de-test --attendre
//
// It binds the socket, gives up its user for <uid> when asked (so that the listener's
// credentials name that user), with --code-anonyme maps an anonymous executable page,
// with --page-modifiee rewrites one page of its own code in memory (as a tracer injecting
// code would leave it), with --vdso-modifie does the same to a page of the kernel's vdso,
// with --projeter-code maps <file> executable (code from a file of the caller's choosing,
// however it came in), listens, then writes one byte "p" on its standard output
// and keeps standard output close-on-exec, so that the test sees the end of that pipe
// once the program exec()s or exits. Connections stay open as long as their other end
// keeps them; a byte on any of them is a command:
//   'x'  exit at once;
//   'e'  exec() this same executable again (in --attendre mode, which waits forever).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/adresse_de_prise.h"

namespace {

// A byte string the tests look for in the copied executable, to change one byte of it
// while keeping the program runnable.
__attribute__((used)) const char marque[] = "MIRUNE-PAIR-DE-TEST-OCTET-A-CHANGER";

[[noreturn]] void echouer(const char* quoi) {
  const std::string ligne =
      std::string("mirune-pair-de-test: ") + quoi + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t n = ::write(2, ligne.data(), ligne.size());
  ::_exit(2);
}

// An anonymous page that may be executed: code that comes from no file.
void mapperDuCodeAnonyme() {
  void* page =
      ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) echouer("mmap");
  static_cast<unsigned char*>(page)[0] = 0xc3;  // ret
}

// One byte of this very function written back as it was, through /proc/self/mem as a
// tracer writes: the kernel then gives the process a private copy of that code page,
// no longer the file's.
__attribute__((noinline)) void modifierUnePageDeCode() {
  const int memoire = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
  if (memoire < 0) echouer("open /proc/self/mem");
  const auto adresse = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(&modifierUnePageDeCode));
  unsigned char octet = 0;
  if (::pread(memoire, &octet, 1, adresse) != 1 || ::pwrite(memoire, &octet, 1, adresse) != 1)
    echouer("/proc/self/mem");
  ::close(memoire);
}

// One byte of the kernel's vdso written back as it was, the same way: the process then
// runs a private copy of that page, which could hold anything.
void modifierLeVdso() {
  const auto adresse = static_cast<off_t>(::getauxval(AT_SYSINFO_EHDR));
  if (adresse == 0) echouer("no vdso");
  const int memoire = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
  if (memoire < 0) echouer("open /proc/self/mem");
  unsigned char octet = 0;
  if (::pread(memoire, &octet, 1, adresse + 64) != 1 ||
      ::pwrite(memoire, &octet, 1, adresse + 64) != 1)
    echouer("vdso through /proc/self/mem");
  ::close(memoire);
}

// The whole file mapped executable, and left so.
void projeterDuCode(const char* chemin) {
  const int fichier = ::open(chemin, O_RDONLY | O_CLOEXEC);
  struct stat etat {};
  if (fichier < 0 || ::fstat(fichier, &etat) != 0 || etat.st_size <= 0) echouer(chemin);
  if (::mmap(nullptr, static_cast<std::size_t>(etat.st_size), PROT_READ | PROT_EXEC, MAP_PRIVATE,
             fichier, 0) == MAP_FAILED) {
    echouer("mmap of the code file");
  }
  ::close(fichier);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--attendre") == 0) {
    while (true) ::pause();
  }
  const char* uid = nullptr;
  const char* code = nullptr;
  bool codeAnonyme = false, pageModifiee = false, vdsoModifie = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uid") == 0 && i + 1 < argc) {
      uid = argv[++i];
    } else if (std::strcmp(argv[i], "--code-anonyme") == 0) {
      codeAnonyme = true;
    } else if (std::strcmp(argv[i], "--page-modifiee") == 0) {
      pageModifiee = true;
    } else if (std::strcmp(argv[i], "--vdso-modifie") == 0) {
      vdsoModifie = true;
    } else if (std::strcmp(argv[i], "--projeter-code") == 0 && i + 1 < argc) {
      code = argv[++i];
    } else {
      argc = 0;
    }
  }
  if (argc < 2) {
    errno = EINVAL;
    echouer(
        "usage: mirune-pair-de-test <socket> [--uid <uid>] [--code-anonyme] [--page-modifiee] | "
        "--attendre");
  }
  if (codeAnonyme) mapperDuCodeAnonyme();
  if (pageModifiee) modifierUnePageDeCode();
  if (vdsoModifie) modifierLeVdso();
  if (code != nullptr) projeterDuCode(code);

  const auto adresse = mirune::AdresseDePrise::de(argv[1]);
  if (const int* erreur = std::get_if<int>(&adresse)) {
    errno = *erreur;
    echouer("socket path");
  }
  const int ecoute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ecoute < 0) echouer("socket");
  ::unlink(argv[1]);
  if (::bind(ecoute, std::get<mirune::AdresseDePrise>(adresse).get(),
             std::get<mirune::AdresseDePrise>(adresse).longueur()) != 0) {
    echouer("bind");
  }
  if (uid != nullptr) {
    const auto autre = static_cast<uid_t>(std::strtoul(uid, nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(autre) != 0 || ::setuid(autre) != 0)
      echouer("setuid");
  }
  if (::listen(ecoute, 8) != 0) echouer("listen");
  if (::fcntl(1, F_SETFD, FD_CLOEXEC) != 0 || ::write(1, "p", 1) != 1) echouer("ready");

  // Every connection stays open until its peer closes it; any of them may carry a command.
  std::vector<pollfd> attentes{{ecoute, POLLIN, 0}};
  while (true) {
    if (::poll(attentes.data(), attentes.size(), -1) < 0) {
      if (errno == EINTR) continue;
      echouer("poll");
    }
    for (std::size_t i = attentes.size(); i-- > 1;) {
      if (attentes[i].revents == 0) continue;
      char ordre = 0;
      const ssize_t n = ::read(attentes[i].fd, &ordre, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n == 1 && ordre == 'x') ::_exit(0);
      if (n == 1 && ordre == 'e') {
        ::execl("/proc/self/exe", "mirune-pair-de-test", "--attendre", static_cast<char*>(nullptr));
        echouer("exec");
      }
      if (n <= 0) {
        ::close(attentes[i].fd);
        attentes.erase(attentes.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (attentes[0].revents != 0) {
      const int connexion = ::accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC);
      if (connexion >= 0) attentes.push_back({connexion, POLLIN, 0});
    }
  }
}
