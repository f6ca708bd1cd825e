#include "platform/signature/invite_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/base/bundle.h"
#include "platform/signature/environnement_du_pair.h"
#include "platform/signature/espaces_et_montages.h"
#include "platform/signature/fichiers_du_bundle.h"
#include "platform/signature/processus_sain.h"

namespace mirune {
namespace {

// Alive: a signal can reach it, and the pidfd does not report it exited (a zombie not yet
// reaped still takes signal 0, but its pidfd is already readable).
bool vivant(int pidfd) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) return false;
  pollfd attente{pidfd, POLLIN, 0};
  int pret;
  do {
    pret = ::poll(&attente, 1, 0);
  } while (pret < 0 && errno == EINTR);
  return pret == 0;
}

// The "Pid:" line of the pidfd's fdinfo (the kernel's own word for which process it names).
std::optional<pid_t> pidDuPidfd(int pidfd) {
  const std::string chemin = "/proc/self/fdinfo/" + std::to_string(pidfd);
  const Descripteur info(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  if (!info.valide()) return std::nullopt;
  char tampon[4096];
  std::size_t lus = 0;
  while (lus < sizeof tampon) {
    const ssize_t n = ::read(info.get(), tampon + lus, sizeof tampon - lus);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lus += static_cast<std::size_t>(n);
  }
  const std::string_view texte(tampon, lus);
  const std::size_t ligne = texte.find("\nPid:");
  if (ligne == std::string_view::npos) return std::nullopt;
  std::string_view valeur = texte.substr(ligne + 5);
  valeur = valeur.substr(0, valeur.find('\n'));
  while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t'))
    valeur.remove_prefix(1);
  pid_t pid = 0;
  const auto [fin, erreur] = std::from_chars(valeur.data(), valeur.data() + valeur.size(), pid);
  if (erreur != std::errc{} || fin != valeur.data() + valeur.size() || pid <= 0)
    return std::nullopt;
  return pid;
}

// The token's bytes must describe the process the pidfd names: its pidfd inode (offset 0)
// and pid (offset 16), as platform/jeton_pair.h lays them out.
bool jetonCoherent(const JetonDAudit& jeton, pid_t pid) {
  struct stat etat {};
  if (::fstat(jeton.pidfd.get(), &etat) != 0) return false;
  std::uint64_t inode = 0;
  std::int32_t pidDuJeton = 0;
  std::memcpy(&inode, jeton.octets.data(), sizeof inode);
  std::memcpy(&pidDuJeton, jeton.octets.data() + 16, sizeof pidDuJeton);
  return inode == static_cast<std::uint64_t>(etat.st_ino) && pidDuJeton == pid;
}

bool barriereOuverte(int barriere) {
  char octet;
  ssize_t n;
  do {
    n = ::pread(barriere, &octet, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

std::optional<std::string> lien(int dossier, const char* nom) {
  char cible[PATH_MAX];
  const ssize_t n = ::readlinkat(dossier, nom, cible, sizeof cible);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof cible) return std::nullopt;
  return std::string(cible, static_cast<std::size_t>(n));
}

// A file of the process's /proc folder, read whole (these files have no size), at most
// `limite` bytes; nothing otherwise.
std::optional<std::string> lireSousProc(int proc, const char* nom, std::size_t limite) {
  const Descripteur fichier(::openat(proc, nom, O_RDONLY | O_CLOEXEC));
  if (!fichier.valide()) return std::nullopt;
  std::string contenu;
  std::string morceau(64 * 1024, '\0');
  while (true) {
    const ssize_t n = ::read(fichier.get(), morceau.data(), morceau.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return contenu;
    contenu.append(morceau.data(), static_cast<std::size_t>(n));
    if (contenu.size() > limite) return std::nullopt;
  }
}

constexpr std::size_t tailleMaxDuStatut = 64 * 1024;
constexpr std::size_t tailleMaxDeLEnvironnement = 8 * 1024 * 1024;
constexpr std::size_t tailleMaxDesProjections = 32 * 1024 * 1024;

bool memeFichier(int a, int b) {
  struct stat premier {
  }, second{};
  return ::fstat(a, &premier) == 0 && ::fstat(b, &second) == 0 && premier.st_dev == second.st_dev &&
         premier.st_ino == second.st_ino;
}

}  // namespace

std::unique_ptr<InviteLinux> InviteLinux::depuisJeton(const JetonDAudit& jeton) {
  if (!jeton.pidfd.valide()) return nullptr;
  std::unique_ptr<InviteLinux> invite(new InviteLinux());
  invite->pidfd_ = Descripteur(::fcntl(jeton.pidfd.get(), F_DUPFD_CLOEXEC, 3));
  if (!invite->pidfd_.valide()) return nullptr;
  const int pidfd = invite->pidfd_.get();

  const auto pid = pidDuPidfd(pidfd);
  if (!pid || !jetonCoherent(jeton, *pid)) return nullptr;

  const std::string dossier = "/proc/" + std::to_string(*pid);
  invite->proc_ = Descripteur(::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!invite->proc_.valide() || !vivant(pidfd)) return nullptr;

  invite->barriere_ = Descripteur(::openat(invite->proc_.get(), "maps", O_RDONLY | O_CLOEXEC));
  if (!invite->barriere_.valide() || !barriereOuverte(invite->barriere_.get())) return nullptr;
  // Root in namespaces of its own, a process could speak in its name or show it mounts
  // of its making.
  if (!dansNosEspacesDeNoms(invite->proc_.get())) return nullptr;
  // Started with a variable that makes code load later, unseen by this check.
  const auto environnement =
      lireSousProc(invite->proc_.get(), "environ", tailleMaxDeLEnvironnement);
  if (!environnement || premiereVariableDangereuse(*environnement)) return nullptr;
  invite->executable_ = Descripteur(::openat(invite->proc_.get(), "exe", O_RDONLY | O_CLOEXEC));
  const auto cheminExecutable = lien(invite->proc_.get(), "exe");
  if (!invite->executable_.valide() || !cheminExecutable) return nullptr;

  // A deleted executable (the link then ends in " (deleted)") no longer has a place in a
  // bundle; its link count says so whatever its name.
  struct stat etat {};
  if (::fstat(invite->executable_.get(), &etat) != 0 || !S_ISREG(etat.st_mode) ||
      etat.st_nlink == 0 || cheminExecutable->ends_with(" (deleted)")) {
    return nullptr;
  }
  invite->executableEnCours_ = {etat.st_dev, etat.st_ino};
  if (!invite->sain()) return nullptr;
  // The peer speaks for an application: its code must be an application bundle's (.app),
  // never an extension's (.appex), whatever that one's signature says.
  const auto bundle = bundleDeLExecutable(*cheminExecutable);
  if (!bundle || !bundle->ends_with(".app") || !cheminExecutable->starts_with(*bundle + "/")) {
    return nullptr;
  }
  invite->cheminRelatif_ = cheminExecutable->substr(bundle->size() + 1);
  invite->bundle_ = Descripteur(::open(bundle->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!invite->bundle_.valide()) return nullptr;
  const Descripteur enPlace = ouvrirSous(invite->bundle_.get(), invite->cheminRelatif_);
  if (!enPlace.valide() || !memeFichier(enPlace.get(), invite->executable_.get())) return nullptr;
  return invite;
}

bool InviteLinux::sain() const {
  const auto statut = lireSousProc(proc_.get(), "status", tailleMaxDuStatut);
  if (!statut || !processus::libre(*statut)) return false;
  const auto smaps = lireSousProc(proc_.get(), "smaps", tailleMaxDesProjections);
  if (!smaps) return false;
  const auto projections = processus::projectionsExecutables(*smaps);
  if (!projections || !processus::sansCodeEtranger(*projections, executableEnCours_)) return false;
  // Read through the folder of the pid: they were that process's only if it still lives
  // (a folder whose process has gone reads nothing, but one more check costs little), and
  // only if it has not exec'd meanwhile.
  return vivant(pidfd_.get()) && barriereOuverte(barriere_.get());
}

bool InviteLinux::enCoreLeMeme() const {
  return vivant(pidfd_.get()) && barriereOuverte(barriere_.get()) && sain();
}

}  // namespace mirune
