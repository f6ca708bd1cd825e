// Checking the process at the other end of a new connection: same user first, then its
// code signature through the process-wide code-signing service.
#include <sys/socket.h>
#include <unistd.h>

#include "link/lien.h"
#include "platform/signature/jeton_pair.h"

namespace mirune {

std::optional<JetonDAudit> Lien::jetonDAudit(int fd) { return lireJetonDuPair(fd); }

bool Lien::pairAccepte(int fd, std::string_view exigence) {
  // The user, as the kernel recorded it when the peer listened. Nothing else is read
  // before it, and a peer of another user never reaches the code-signing service.
  ucred pair{};
  socklen_t longueur = sizeof pair;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &pair, &longueur) != 0 || longueur != sizeof pair) {
    return false;
  }
  if (pair.uid != ::getuid()) return false;

  const auto jeton = jetonDAudit(fd);
  if (!jeton) return false;

  // The objects made here are owned by these unique_ptrs, so released on every path.
  const std::shared_ptr<ServiceDeSignature> service = serviceDeSignature();
  std::unique_ptr<CodeInvite> code;
  if (service->copierInvite(*jeton, code) != statut::ok || !code) return false;
  std::unique_ptr<Exigence> analysee;
  if (service->creerExigence(exigence, analysee) != statut::ok || !analysee) return false;
  return service->verifierValidite(*code, *analysee) == statut::ok;
}

}  // namespace mirune
