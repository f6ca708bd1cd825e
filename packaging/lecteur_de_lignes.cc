/*
 * Runs a thread that polls the input and a stop eventfd together, gathers the bytes read, and
 * hands each line to the callback as soon as its line feed arrives. arreter writes the eventfd and
 * joins the thread; attendreLaFin sleeps on the condition until the thread sets fini_, which it
 * does only after its last line has been handed over.
 */
#include "packaging/lecteur_de_lignes.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace mirune::demo {

LecteurDeLignes::LecteurDeLignes(Descripteur entree, SurLigne surLigne)
    : entree_(std::move(entree)),
      arret_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      surLigne_(std::move(surLigne)) {
  // Started in the body, so every member the thread reads is already built.
  fil_ = std::thread([this] { lire(); });
}

LecteurDeLignes::~LecteurDeLignes() { arreter(); }

void LecteurDeLignes::arreter() {
  if (!fil_.joinable()) return;
  const std::uint64_t un = 1;
  if (arret_.valide()) {
    [[maybe_unused]] const ssize_t ecrit = ::write(arret_.get(), &un, sizeof(un));
  }
  fil_.join();
}

bool LecteurDeLignes::attendreLaFin(std::chrono::steady_clock::time_point echeance) {
  VerrouTenu tenu(verrou_);
  while (!fini_) {
    if (!changement_.attendreJusqua(verrou_, echeance) &&
        std::chrono::steady_clock::now() >= echeance) {
      return fini_;
    }
  }
  return true;
}

void LecteurDeLignes::lire() {
  std::string tampon;
  char octets[64 * 1024];
  // The line of the first `fin` bytes, then `fin` bytes and the line feed (if any) dropped.
  const auto livrer = [this, &tampon](std::size_t fin) {
    std::string ligne = tampon.substr(0, fin);
    // For "ab\ncd", fin 2 gives "ab" and leaves "cd"; at the end of the input fin is the whole
    // size and there is no line feed to drop.
    tampon.erase(0, std::min(fin + 1, tampon.size()));
    if (surLigne_) surLigne_(std::move(ligne));
  };
  for (;;) {
    pollfd attentes[2] = {{entree_.get(), POLLIN, 0}, {arret_.get(), POLLIN, 0}};
    const int prets = ::poll(attentes, arret_.valide() ? 2 : 1, -1);
    if (prets < 0 && errno == EINTR) continue;
    // A stop wins even over data still waiting; when only one descriptor is polled, the second
    // revents stays at its initial 0.
    if (prets < 0 || attentes[1].revents != 0) break;
    const ssize_t lus = ::read(entree_.get(), octets, sizeof(octets));
    if (lus < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (lus <= 0) {
      if (!tampon.empty()) livrer(tampon.size());
      break;
    }
    tampon.append(octets, static_cast<std::size_t>(lus));
    for (std::size_t fin = tampon.find('\n'); fin != std::string::npos; fin = tampon.find('\n')) {
      livrer(fin);
    }
    if (tampon.size() > ligneMax) {  // cut: the rest makes lines of its own
      if (surLigne_) surLigne_(tampon.substr(0, ligneMax));
      tampon.erase(0, ligneMax);
    }
  }
  VerrouTenu tenu(verrou_);
  fini_ = true;
  changement_.reveillerTous();
}

}  // namespace mirune::demo
