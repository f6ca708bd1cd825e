// Checking the process at the other end of a new connection: same user first, then its
// code signature through the process-wide code-signing service, then what it queued
// before the check dropped.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "link/lien.h"
#include "platform/base/descripteur.h"
#include "platform/signature/jeton_pair.h"

namespace mirune {
namespace {

// The peer's credentials, as the kernel recorded them when it listened, if it runs as our
// user; nothing otherwise.
std::optional<ucred> pairDeNotreUtilisateur(int fd) {
  ucred pair{};
  socklen_t longueur = sizeof pair;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &pair, &longueur) != 0 || longueur != sizeof pair ||
      pair.uid != ::getuid()) {
    return std::nullopt;
  }
  return pair;
}

}  // namespace

std::optional<JetonDAudit> Lien::jetonDAudit(int fd) { return lireJetonDuPair(fd); }

bool Lien::pairAccepte(int fd, std::string_view exigence) {
  return verifierLePair(fd, exigence).has_value();
}

std::optional<PairVerifie> Lien::verifierLePair(int fd, std::string_view exigence) {
  // The user first. Nothing else is read before it, and a peer of another user never
  // reaches the code-signing service.
  if (!pairDeNotreUtilisateur(fd)) return std::nullopt;

  const auto jeton = jetonDAudit(fd);
  if (!jeton) return std::nullopt;

  // The objects made here are owned by these unique_ptrs, so released on every path.
  const std::shared_ptr<ServiceDeSignature> service = serviceDeSignature();
  std::unique_ptr<CodeInvite> code;
  if (service->copierInvite(*jeton, code) != statut::ok || !code) return std::nullopt;
  std::unique_ptr<Exigence> analysee;
  if (service->creerExigence(exigence, analysee) != statut::ok || !analysee) return std::nullopt;
  if (service->verifierValidite(*code, *analysee) != statut::ok) return std::nullopt;

  // From here on the connection is read only as that process's words: what it, or anyone,
  // queued before this point is dropped unread.
  auto verifie = PairVerifie::depuisJeton(*jeton);
  if (!verifie || !verifie->ecarterLeDejaRecu(fd)) return std::nullopt;
  return verifie;
}

// The pid of SO_PEERCRED may name another process by the time /proc is read (the peer gone,
// its pid reused): the answer then only moves the next attempt, which checks afresh.
bool Lien::programmeDuPairRemplace(int fd) {
  const std::optional<ucred> pair = pairDeNotreUtilisateur(fd);
  if (!pair || pair->pid <= 0) return false;
  // The running executable itself, whatever its path: renamed over or unlinked, it keeps no
  // link on disk.
  const std::string chemin = "/proc/" + std::to_string(pair->pid) + "/exe";
  const Descripteur executable(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat etat {};
  return executable.valide() && ::fstat(executable.get(), &etat) == 0 && S_ISREG(etat.st_mode) &&
         etat.st_nlink == 0;
}

}  // namespace mirune
