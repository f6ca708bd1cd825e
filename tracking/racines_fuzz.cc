// Fuzzes the reading of the roots file: any bytes must give roots without crashing, and
// every root read must be canonical, with a canonical key, and contain itself. The bytes
// taken as one path: the shortcut for a path that is its own key agrees with the full rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tracking/racines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const auto* octets = reinterpret_cast<const char*>(donnees);
  const std::string_view tel(octets, taille);
  const bool ascii = std::all_of(tel.begin(), tel.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (mirune::Racines::estSaPropreCle(tel) != (ascii && mirune::Racines::canonique(tel) == tel)) {
    std::abort();
  }

  const mirune::Racines racines = mirune::Racines::lire(std::span<const char>(octets, taille));
  const auto surveilles = racines.surveilles(std::nullopt);
  for (const std::string& chemin : racines.chemins()) {
    if (mirune::Racines::canonique(chemin) != chemin) std::abort();
    if (!racines.porte(chemin)) std::abort();
    const std::optional<std::string> cle = mirune::Racines::cle(chemin);
    if (!cle || mirune::Racines::canonique(*cle) != *cle) std::abort();
  }
  if (std::find(surveilles.begin(), surveilles.end(), "/Volumes") == surveilles.end()) {
    std::abort();
  }
  return 0;
}
