/*
 * Gives each test a fresh folder made by mkdtemp and removes it afterwards. The folder's canonical
 * path is kept, so that it compares with resolved paths. The destructor first gives the owner full
 * rights on every real folder inside, so remove_all can enter and empty folders a test has locked.
 * sous() and profond() build paths under it. ecrireFichier() writes whole files, creating their
 * parent folders.
 */
#include "testsupport/dossier_temporaire.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace mirune::test {

DossierTemporaire::DossierTemporaire() {
  const char* racine = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path.
  std::string modele = (racine != nullptr && racine[0] == '/') ? racine : "/tmp";
  modele += "/mirune-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a mutable, NUL-terminated buffer.
  std::vector<char> tampon(modele.begin(), modele.end());
  tampon.push_back('\0');
  if (::mkdtemp(tampon.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << modele << " : " << std::strerror(errno);
    // chemin_ stays empty, so the destructor does nothing.
    return;
  }
  // Symbolic links on the way ($TMPDIR itself) resolved once, so that paths compare.
  std::error_code erreur;
  const auto canonique = std::filesystem::canonical(tampon.data(), erreur);
  // If resolving fails, the unresolved path is kept.
  chemin_ = erreur ? std::string(tampon.data()) : canonique.string();
}

DossierTemporaire::~DossierTemporaire() {
  if (chemin_.empty()) return;
  std::error_code erreur;
  // Folders a test made unreadable or unwritable must still go.
  std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, erreur);
  // The iterator does not follow symbolic links by default, and it stops at the first error.
  // Permissions are added to a folder before increment() descends into it, so a mode-0 folder can
  // still be entered.
  for (auto it = std::filesystem::recursive_directory_iterator(
           chemin_, std::filesystem::directory_options::skip_permission_denied, erreur);
       !erreur && it != std::filesystem::recursive_directory_iterator(); it.increment(erreur)) {
    // permissions() follows links by default, so a link to a folder outside is left alone.
    if (it->is_directory(erreur) && !it->is_symlink(erreur)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, erreur);
    }
  }
  // Errors from the loop are dropped; removal is still attempted.
  erreur.clear();
  std::filesystem::remove_all(chemin_, erreur);
}

std::string DossierTemporaire::sous(std::string_view relatif) const {
  std::string chemin = chemin_;
  chemin += '/';
  chemin += relatif;
  return chemin;
}

// Example with a 10-byte chemin_ and longueur 75: reste 65 gives a 60-byte component (length 71),
// then reste 4 gives 3 (length 75). If chemin_ is already long enough, it is only created.
std::string DossierTemporaire::profond(std::size_t longueur) const {
  std::string chemin = chemin_;
  // Components of 60 bytes at most, the last ones sized to end on `longueur` exactly
  // (one byte more only when a single byte was missing).
  while (chemin.size() < longueur) {
    const std::size_t reste = longueur - chemin.size();
    std::size_t composant = std::max<std::size_t>(1, std::min<std::size_t>(60, reste - 1));
    // Example: reste 62 would give 60 and leave 1 byte, which "/p" can only overshoot; so 59 is
    // used, leaving 2 for "/p".
    if (reste > 1 && reste - 1 - composant == 1) --composant;
    chemin += '/';
    chemin += std::string(composant, 'p');
  }
  std::error_code erreur;
  std::filesystem::create_directories(chemin, erreur);
  if (erreur) {
    ADD_FAILURE() << "dossier impossible : " << chemin << " : " << erreur.message();
    return "";
  }
  return chemin;
}

bool ecrireFichier(const std::string& chemin, std::span<const std::uint8_t> octets) {
  std::error_code erreur;
  const std::filesystem::path parent = std::filesystem::path(chemin).parent_path();
  // A bare file name has no parent. Errors are not checked here, because opening the file then
  // fails.
  if (!parent.empty()) std::filesystem::create_directories(parent, erreur);
  std::ofstream fichier(chemin, std::ios::binary | std::ios::trunc);
  fichier.write(reinterpret_cast<const char*>(octets.data()),
                static_cast<std::streamsize>(octets.size()));
  fichier.close();
  // Checked after close(), so errors flushed at close are caught as well.
  if (!fichier) {
    ADD_FAILURE() << "écriture impossible : " << chemin;
    return false;
  }
  return true;
}

bool ecrireFichier(const std::string& chemin, std::string_view texte) {
  return ecrireFichier(
      chemin, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(texte.data()),
                                            texte.size()));
}

}  // namespace mirune::test
