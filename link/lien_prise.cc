// Connecting: the socket address, the socket and its options, and what a failed attempt
// means as a state of the link.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>

#include "link/lien.h"
#include "platform/base/adresse_de_prise.h"

namespace mirune {
namespace {

// The longest address is 255 bytes (a length that still fits the one-byte length field of
// the BSD layout), leaving room for the family and the terminating zero: 252 bytes of path.
constexpr std::size_t adresseMax = 255;
constexpr std::size_t familleEtZero = sizeof(sa_family_t) + 1;

// Zero would mean "no time-out" to the kernel: the shortest kept is one millisecond, the
// longest a day.
Lien::Duree borne(Lien::Duree delai) {
  return std::clamp<Lien::Duree>(delai, std::chrono::milliseconds(1), std::chrono::hours(24));
}

timeval tempsDEnvoi(std::chrono::microseconds delai) {
  const auto micro = std::max<std::chrono::microseconds::rep>(1, delai.count());
  timeval temps{};
  temps.tv_sec = static_cast<time_t>(micro / 1000000);
  temps.tv_usec = static_cast<suseconds_t>(micro % 1000000);
  return temps;
}

// connect() that goes on through signals. A signal interrupts the wait for room in a busy
// listener's queue (EINTR) and leaves the socket unconnected: it is tried again with what
// is left of the send time-out, so that the whole attempt keeps its one deadline, and
// with the full time-out set back for the writes. Gives 0 or an errno.
int joindre(int prise, const AdresseDePrise& cible, Lien::Duree delaiEnvoi) {
  using Horloge = std::chrono::steady_clock;
  const auto echeance = Horloge::now() + borne(delaiEnvoi);
  bool interrompu = false;
  int erreur = 0;
  while (::connect(prise, cible.get(), cible.longueur()) != 0) {
    erreur = errno;
    // After an interruption, a connection that went through meanwhile is there already.
    if (erreur == EISCONN && interrompu) erreur = 0;
    if (erreur != EINTR) break;
    interrompu = true;
    const auto reste =
        std::chrono::duration_cast<std::chrono::microseconds>(echeance - Horloge::now());
    if (reste <= std::chrono::microseconds::zero()) {
      erreur = EAGAIN;  // as connect() itself reports a wait that ran out
      break;
    }
    const timeval temps = tempsDEnvoi(reste);
    ::setsockopt(prise, SOL_SOCKET, SO_SNDTIMEO, &temps, sizeof temps);
    erreur = 0;
  }
  if (interrompu) {
    const timeval temps = tempsDEnvoi(borne(delaiEnvoi));
    ::setsockopt(prise, SOL_SOCKET, SO_SNDTIMEO, &temps, sizeof temps);
  }
  return erreur;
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

  if (!adresse(chemin)) return ErreurPrise::cheminTropLong();
  // Linux's own address holds fewer bytes than the rule above allows (a container under a
  // long home folder does not fit): such a path is reached through its folder's descriptor.
  const std::variant<AdresseDePrise, int> adresseDeLaPrise = AdresseDePrise::de(chemin);
  if (const int* erreur = std::get_if<int>(&adresseDeLaPrise)) {
    return ErreurPrise::systeme(*erreur);
  }
  const AdresseDePrise& cible = std::get<AdresseDePrise>(adresseDeLaPrise);

  Descripteur prise(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!prise.valide()) return ErreurPrise::systeme(errno);

  // Unchecked, like every option here: a socket without it still works, only less well.
  const timeval temps = tempsDEnvoi(borne(delaiEnvoi));
  ::setsockopt(prise.get(), SOL_SOCKET, SO_SNDTIMEO, &temps, sizeof temps);
  // Without it no byte would name its writer, and the reader would refuse the peer at its
  // first line: the link reads only what the checked process wrote.
  demanderLesAuteurs(prise.get());

  if (const int erreur = joindre(prise.get(), cible, delaiEnvoi); erreur != 0) {
    prise.fermer();  // after errno was kept
    return ErreurPrise::systeme(erreur);
  }
  return prise;
}

EtatDuLien Lien::etat(const ErreurPrise& erreur) {
  if (erreur.cas == ErreurPrise::Cas::cheminTropLong) {
    return EtatDuLien::priseInjoignable(ENAMETOOLONG);
  }
  if (erreur.erreur == ENOENT || erreur.erreur == ECONNREFUSED) return EtatDuLien::priseAbsente();
  // A listener whose queue of connections is full: connect() waited for the send time-out.
  if (erreur.erreur == EAGAIN) return EtatDuLien::occupee();
  return EtatDuLien::priseInjoignable(erreur.erreur);
}

}  // namespace mirune
