/*
 * Opens, reads and hashes regular files relative to a folder descriptor, refusing any path that
 * leaves the folder, passes a symbolic link or crosses into another mount. ouvrirSous is the only
 * way in: lireSous opens through it, takes the size with tailleDuFichier and reads the file whole
 * with pread, while hacher checks the size of a descriptor it is given and feeds SHA-256 in
 * chunks. Both readers fail when the file's size changes while it is being read, so a returned
 * result always covers exactly the size seen at the start.
 */
#include "platform/signature/fichiers_du_bundle.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/signature/objets_openssl.h"

namespace mirune {

Descripteur ouvrirSous(int dossier, std::string_view chemin) {
  const std::string texte(chemin);
  // c_str() stops at an embedded NUL, so the kernel would be given a shorter path than the one
  // asked for; such a path, or an empty one, is refused with EINVAL.
  if (texte.empty() || texte.find('\0') != std::string::npos) {
    errno = EINVAL;
    return Descripteur{};
  }
  open_how comment{};
  // O_NONBLOCK: opening a FIFO planted in the bundle must not hang.
  comment.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // RESOLVE_NO_XDEV: a bundle lies on one file system; a mount inside it (a user's FUSE
  // mount on one of its folders, say) is not the bundle's.
  comment.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  long fd;
  do {
    // The struct's size tells the kernel which open_how fields are filled in. The call is retried
    // on EINTR.
    fd = ::syscall(SYS_openat2, dossier, texte.c_str(), &comment, sizeof comment);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Descripteur{};
  Descripteur fichier(static_cast<int>(fd));
  struct stat etat {};
  // The type is checked on the opened descriptor itself, so the test applies to the very file that
  // will be read.
  if (::fstat(fichier.get(), &etat) != 0) return Descripteur{};
  if (!S_ISREG(etat.st_mode)) {
    errno = S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
    return Descripteur{};
  }
  return fichier;
}

std::optional<std::uint64_t> tailleDuFichier(int descripteur) {
  struct stat etat {};
  if (::fstat(descripteur, &etat) != 0 || !S_ISREG(etat.st_mode) || etat.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(etat.st_size);
}

std::optional<std::string> lireSous(int dossier, std::string_view chemin, std::size_t limite) {
  const Descripteur fichier = ouvrirSous(dossier, chemin);
  if (!fichier.valide()) return std::nullopt;
  const auto taille = tailleDuFichier(fichier.get());
  // The size comes from the open descriptor before anything is allocated, so `limite` bounds
  // memory: with a limit of 4096, a 5000-byte file gives nothing.
  if (!taille || *taille > limite) return std::nullopt;
  std::string contenu(static_cast<std::size_t>(*taille), '\0');
  std::size_t lus = 0;
  while (lus < contenu.size()) {
    const ssize_t n =
        ::pread(fichier.get(), contenu.data() + lus, contenu.size() - lus, static_cast<off_t>(lus));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shrank, or failed
    lus += static_cast<std::size_t>(n);
  }
  char encore;
  // Reading one byte past the end must give 0; a file that grew after fstat fails instead of being
  // returned cut short.
  if (::pread(fichier.get(), &encore, 1, static_cast<off_t>(lus)) != 0) return std::nullopt;
  return contenu;
}

std::optional<Empreinte> hacher(int descripteur, std::uint64_t taille) {
  // An unreadable descriptor gives nullopt, which never equals `taille`.
  if (tailleDuFichier(descripteur) != taille) return std::nullopt;
  const ossl::ContexteDeHachagePtr contexte(EVP_MD_CTX_new());
  if (!contexte || EVP_DigestInit_ex(contexte.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  // pread at explicit offsets leaves the descriptor's own offset where it was.
  std::vector<unsigned char> tampon(64 * 1024);
  std::uint64_t position = 0;
  while (true) {
    const ssize_t n =
        ::pread(descripteur, tampon.data(), tampon.size(), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    position += static_cast<std::uint64_t>(n);
    if (position > taille) return std::nullopt;  // grew while being read
    if (EVP_DigestUpdate(contexte.get(), tampon.data(), static_cast<std::size_t>(n)) != 1) {
      return std::nullopt;
    }
  }
  // Covers a file that shrank: with taille 100 and the end reached at 80, nothing is returned.
  if (position != taille) return std::nullopt;
  Empreinte empreinte{};
  unsigned int longueur = 0;
  if (EVP_DigestFinal_ex(contexte.get(), empreinte.data(), &longueur) != 1 ||
      longueur != empreinte.size()) {
    return std::nullopt;
  }
  return empreinte;
}

}  // namespace mirune
