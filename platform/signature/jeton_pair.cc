#include "platform/signature/jeton_pair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/signature/pair_verifie.h"

// glibc 2.36 does not name the option yet; the kernel has it since 6.5.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace mirune {
namespace {

// A small /proc file, read whole (these files have no size, so read until the end).
std::optional<std::string> lireProc(const std::string& chemin) {
  Descripteur fichier(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fichier.valide()) return std::nullopt;
  std::string contenu;
  char morceau[1024];
  while (contenu.size() < 64 * 1024) {
    const ssize_t lus = ::read(fichier.get(), morceau, sizeof morceau);
    if (lus < 0 && errno == EINTR) continue;
    if (lus < 0) return std::nullopt;
    if (lus == 0) return contenu;
    contenu.append(morceau, static_cast<std::size_t>(lus));
  }
  return std::nullopt;
}

template <typename Entier>
std::optional<Entier> entier(std::string_view texte) {
  Entier valeur{};
  const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
  if (erreur != std::errc{} || fin == texte.data()) return std::nullopt;
  return valeur;
}

// True while the process behind the pidfd exists (a zombie not yet reaped counts).
bool vivant(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// The text after `cle` on the first line of `texte` that starts with it, blanks skipped
// (the "Key:\tvalue" lines of /proc's fdinfo and status files).
std::optional<std::string_view> valeurDeLigne(std::string_view texte, std::string_view cle) {
  while (!texte.empty()) {
    const std::size_t finDeLigne = texte.find('\n');
    std::string_view ligne = texte.substr(0, finDeLigne);
    texte =
        finDeLigne == std::string_view::npos ? std::string_view{} : texte.substr(finDeLigne + 1);
    if (!ligne.starts_with(cle)) continue;
    ligne.remove_prefix(cle.size());
    while (!ligne.empty() && (ligne.front() == ' ' || ligne.front() == '\t'))
      ligne.remove_prefix(1);
    return ligne;
  }
  return std::nullopt;
}

// The pid that the pidfd names, as the kernel tells it in the descriptor's fdinfo
// ("Pid:" line; -1 once the process is gone).
std::optional<pid_t> pidDuPidfd(int pidfd) {
  const auto texte = lireProc("/proc/self/fdinfo/" + std::to_string(pidfd));
  if (!texte) return std::nullopt;
  const auto valeur = valeurDeLigne(*texte, "Pid:");
  return valeur ? entier<pid_t>(*valeur) : std::nullopt;
}

// The process's effective uid now, the second number of the "Uid:" line of its status
// (real, effective, saved, filesystem). SO_PEERCRED only tells the uid the peer had when it
// called listen() or connect().
std::optional<uid_t> uidEffectif(pid_t pid) {
  const auto texte = lireProc("/proc/" + std::to_string(pid) + "/status");
  if (!texte) return std::nullopt;
  auto valeur = valeurDeLigne(*texte, "Uid:");
  if (!valeur) return std::nullopt;
  const std::size_t blanc = valeur->find_first_of(" \t");
  if (blanc == std::string_view::npos) return std::nullopt;
  valeur->remove_prefix(blanc);
  while (!valeur->empty() && (valeur->front() == ' ' || valeur->front() == '\t'))
    valeur->remove_prefix(1);
  return entier<uid_t>(valeur->substr(0, valeur->find_first_of(" \t")));
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot. The command
// name (field 2) may hold blanks and parentheses, so counting starts after its last ')'.
std::optional<std::uint64_t> heureDeDepart(pid_t pid) {
  const auto texte = lireProc("/proc/" + std::to_string(pid) + "/stat");
  if (!texte) return std::nullopt;
  const std::size_t parenthese = texte->rfind(')');
  if (parenthese == std::string::npos) return std::nullopt;
  std::string_view reste = std::string_view(*texte).substr(parenthese + 1);
  // After ')' come field 3 onwards, separated by single blanks.
  for (int champ = 3; champ <= 22; ++champ) {
    while (!reste.empty() && reste.front() == ' ') reste.remove_prefix(1);
    const std::size_t fin = reste.find(' ');
    const std::string_view valeur = reste.substr(0, fin);
    if (champ == 22) return entier<std::uint64_t>(valeur);
    if (fin == std::string_view::npos) return std::nullopt;
    reste.remove_prefix(fin);
  }
  return std::nullopt;
}

template <typename Valeur>
std::size_t poser(std::array<std::uint8_t, 32>& octets, std::size_t position, Valeur valeur) {
  std::memcpy(octets.data() + position, &valeur, sizeof valeur);
  return position + sizeof valeur;
}

}  // namespace

std::optional<JetonDAudit> lireJetonDuPair(int fd) {
  ucred pair{};
  socklen_t longueur = sizeof pair;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &pair, &longueur) != 0 || longueur != sizeof pair ||
      pair.pid <= 0) {
    return std::nullopt;
  }

  JetonDAudit jeton;
  int brut = -1;
  longueur = sizeof brut;
  const bool sansPidfdDuPair =
      !pidfdDuPairDisponible() ||
      (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &brut, &longueur) != 0 && errno == ENOPROTOOPT);
  if (!sansPidfdDuPair) {
    jeton.pidfd = Descripteur(brut);  // kernel pidfds are close-on-exec
    if (longueur != sizeof brut || !jeton.pidfd.valide()) return std::nullopt;
  } else {
    // Without the socket's own pidfd, one of the process that now holds SO_PEERCRED's pid:
    // perhaps not the listener (platform/pair_verifie.h says why that still holds).
    jeton.pidfd = Descripteur(static_cast<int>(::syscall(SYS_pidfd_open, pair.pid, 0)));
    if (!jeton.pidfd.valide()) return std::nullopt;
  }

  // The pidfd must name the very process that SO_PEERCRED describes, and still be alive.
  if (!vivant(jeton.pidfd.get())) return std::nullopt;
  if (pidDuPidfd(jeton.pidfd.get()) != pair.pid) return std::nullopt;

  struct stat etat {};
  if (::fstat(jeton.pidfd.get(), &etat) != 0) return std::nullopt;
  const auto depart = heureDeDepart(pair.pid);
  if (!depart) return std::nullopt;
  // A peer that has become another user since it opened the connection is not that user's.
  if (uidEffectif(pair.pid) != pair.uid) return std::nullopt;
  // The start time and the uid were read by pid: they belong to the peer only if the peer
  // still lives, since its pid cannot be reused while it does.
  if (!vivant(jeton.pidfd.get())) return std::nullopt;

  std::size_t position = 0;
  position = poser(jeton.octets, position, static_cast<std::uint64_t>(etat.st_ino));
  position = poser(jeton.octets, position, *depart);
  position = poser(jeton.octets, position, static_cast<std::int32_t>(pair.pid));
  position = poser(jeton.octets, position, static_cast<std::uint32_t>(pair.uid));
  position = poser(jeton.octets, position, static_cast<std::uint32_t>(pair.gid));
  poser(jeton.octets, position, std::uint32_t{0});
  return jeton;
}

}  // namespace mirune
