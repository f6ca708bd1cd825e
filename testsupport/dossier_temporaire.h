// DossierTemporaire: a fresh, private folder for one test (mode 0700, under $TMPDIR or
// /tmp), removed with everything in it when the object goes. Symbolic links inside are
// removed, never followed. Owned by one test thread.
//
// A folder that cannot be created fails the current test (ADD_FAILURE) and leaves
// chemin() empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mirune::test {

class DossierTemporaire {
 public:
  DossierTemporaire();
  ~DossierTemporaire();
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;

  // The folder's absolute path, without a trailing slash.
  const std::string& chemin() const { return chemin_; }
  // chemin() + "/" + relatif.
  std::string sous(std::string_view relatif) const;
  // A folder nested inside this one whose path is at least `longueur` bytes long, made
  // with its parents: longer than a Unix socket address holds, for instance.
  // Fails the current test and gives "" when it cannot.
  std::string profond(std::size_t longueur) const;

 private:
  std::string chemin_;
};

// Writes a file whole (creating or truncating it; mode 0644), creating its missing
// parent folders. Fails the current test and gives false when it cannot.
bool ecrireFichier(const std::string& chemin, std::span<const std::uint8_t> octets);
bool ecrireFichier(const std::string& chemin, std::string_view texte);

}  // namespace mirune::test
