// Connecting: the socket address, the socket and its options, and what a failed attempt
// means as a state of the link.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/lien.h"

namespace mirune {
namespace {

// The longest address is 255 bytes (a length that still fits the one-byte length field of
// the BSD layout), leaving room for the family and the terminating zero: 252 bytes of path.
constexpr std::size_t adresseMax = 255;
constexpr std::size_t familleEtZero = sizeof(sa_family_t) + 1;

timeval tempsDEnvoi(Lien::Duree delai) {
  // Zero would mean "no time-out" to the kernel: the shortest kept is one millisecond.
  const auto borne =
      std::clamp<Lien::Duree>(delai, std::chrono::milliseconds(1), std::chrono::hours(24));
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(borne).count();
  timeval temps{};
  temps.tv_sec = static_cast<time_t>(micro / 1000000);
  temps.tv_usec = static_cast<suseconds_t>(micro % 1000000);
  return temps;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> Lien::adresse(std::string_view chemin) {
  if (chemin.empty() || chemin.find('\0') != std::string_view::npos) return std::nullopt;
  if (chemin.size() + familleEtZero > adresseMax) return std::nullopt;
  std::vector<std::uint8_t> octets(chemin.size() + familleEtZero, 0);
  const sa_family_t famille = AF_UNIX;
  std::memcpy(octets.data(), &famille, sizeof famille);
  std::memcpy(octets.data() + sizeof famille, chemin.data(), chemin.size());
  return octets;
}

Lien::Prise Lien::connecter(std::string_view dossier, std::string_view nom, Duree delaiEnvoi) {
  std::string chemin(dossier);
  if (!chemin.ends_with('/')) chemin += '/';
  chemin += nom;

  const auto octets = adresse(chemin);
  if (!octets) return ErreurPrise::cheminTropLong();

  Descripteur prise(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!prise.valide()) return ErreurPrise::systeme(errno);

  // Unchecked, like every option here: a socket without it still works, only less well.
  const timeval temps = tempsDEnvoi(delaiEnvoi);
  ::setsockopt(prise.get(), SOL_SOCKET, SO_SNDTIMEO, &temps, sizeof temps);

  if (::connect(prise.get(), reinterpret_cast<const sockaddr*>(octets->data()),
                static_cast<socklen_t>(octets->size())) != 0) {
    const int erreur = errno;  // before close() can change it
    prise.fermer();
    return ErreurPrise::systeme(erreur);
  }
  return prise;
}

EtatDuLien Lien::etat(const ErreurPrise& erreur) {
  if (erreur.cas == ErreurPrise::Cas::cheminTropLong) {
    return EtatDuLien::priseInjoignable(ENAMETOOLONG);
  }
  if (erreur.erreur == ENOENT || erreur.erreur == ECONNREFUSED) return EtatDuLien::priseAbsente();
  return EtatDuLien::priseInjoignable(erreur.erreur);
}

}  // namespace mirune
