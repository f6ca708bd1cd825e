// An impostor library, for tests: preloaded (LD_PRELOAD) into the genuine application's
// executable, its constructor listens on the socket that MIRUNE_IMPOSTEUR_PRISE names,
// writes "p" on standard output and talks on every connection from a thread of its own
// (imposteur_parole.h), noting requests in MIRUNE_IMPOSTEUR_JOURNAL. Every byte it writes
// carries the genuine process's credentials: only the code mapped into it tells.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "testsupport/imposteur_parole.h"

namespace {

int ecoute = -1;
const char* journal = nullptr;

__attribute__((constructor)) void prendreLaPrise() {
  const char* prise = std::getenv("MIRUNE_IMPOSTEUR_PRISE");
  journal = std::getenv("MIRUNE_IMPOSTEUR_JOURNAL");
  if (prise == nullptr || journal == nullptr) return;
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  if (std::strlen(prise) >= sizeof adresse.sun_path) return;
  std::strcpy(adresse.sun_path, prise);
  ecoute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(prise);
  if (ecoute < 0 || ::bind(ecoute, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
      ::listen(ecoute, 8) != 0) {
    return;
  }
  pthread_t fil;
  if (::pthread_create(
          &fil, nullptr, [](void*) -> void* { mirune::test::imposteur::parler(ecoute, journal); },
          nullptr) != 0) {
    return;
  }
  [[maybe_unused]] const ssize_t n = ::write(1, "p", 1);
}

}  // namespace
