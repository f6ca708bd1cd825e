/*
 * Looks up the real user's home folder in the user database entry for getuid(), retrying
 * getpwuid_r with a buffer that doubles while the entry does not fit.
 */
#include "platform/base/systeme.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace mirune {

std::optional<std::string> dossierDeDepart() {
  const long suggere = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion, and 1024 bytes is then the first size.
  std::vector<char> tampon(suggere > 0 ? static_cast<std::size_t>(suggere) : 1024);
  for (;;) {
    struct passwd entree {};
    struct passwd* trouvee = nullptr;
    const int erreur = ::getpwuid_r(::getuid(), &entree, tampon.data(), tampon.size(), &trouvee);
    // The entry's fields live in the buffer: grow it while the entry does not fit.
    if (erreur == ERANGE && tampon.size() < (std::size_t{1} << 20)) {
      tampon.resize(tampon.size() * 2);
      continue;
    }
    if (erreur == EINTR) continue;
    if (erreur != 0 || trouvee == nullptr || trouvee->pw_dir == nullptr ||
        trouvee->pw_dir[0] == '\0') {
      // Also reached when ERANGE persists at 1 MiB, since the buffer stops growing there.
      return std::nullopt;
    }
    return std::string(trouvee->pw_dir);
  }
}

}  // namespace mirune
