#include "platform/base/adresse_de_prise.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace mirune {
namespace {

// 107 on Linux: the 108-byte sun_path less one byte for the terminator.
constexpr std::size_t cheminDansLAdresseMax = sizeof(sockaddr_un::sun_path) - 1;

}  // namespace

std::variant<AdresseDePrise, int> AdresseDePrise::de(std::string_view chemin) {
  if (chemin.empty() || chemin.ends_with('/') || chemin.find('\0') != std::string_view::npos) {
    return EINVAL;
  }
  AdresseDePrise adresse;
  std::string nom(chemin);
  if (nom.size() > cheminDansLAdresseMax) {
    const std::size_t barre = nom.rfind('/');
    // A bare file name lies in the current folder, and "/name" in the root.
    const std::string dossier = barre == std::string::npos ? "."
                                : barre == 0               ? "/"
                                                           : nom.substr(0, barre);
    // Follows a symbolic link, as connect() and bind() would on the whole path.
    adresse.dossier_ = Descripteur(::open(dossier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!adresse.dossier_.valide()) return errno;
    nom = "/proc/self/fd/" + std::to_string(adresse.dossier_.get()) + "/" +
          nom.substr(barre == std::string::npos ? 0 : barre + 1);
    if (nom.size() > cheminDansLAdresseMax) return ENAMETOOLONG;
  }
  adresse.adresse_.sun_family = AF_UNIX;
  std::memcpy(adresse.adresse_.sun_path, nom.data(), nom.size());
  // Example: a 20-byte path gives offsetof(sun_path) + 21, and nom() subtracts the same two terms
  // to get the 20 bytes back.
  adresse.longueur_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nom.size() + 1);
  return adresse;
}

std::string_view AdresseDePrise::nom() const {
  return std::string_view(adresse_.sun_path, longueur_ - offsetof(sockaddr_un, sun_path) - 1);
}

}  // namespace mirune
