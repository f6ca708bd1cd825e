// Fuzzes the code directory reader: any bytes either read or do not, without a crash or a
// leak; a directory that reads is written back to exactly the same bytes (one text per
// directory, so a signature covers one meaning).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/signature/repertoire_de_code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  const auto repertoire = mirune::lireRepertoireDeCode(texte);
  if (repertoire && mirune::ecrireRepertoireDeCode(*repertoire) != texte) std::abort();
  return 0;
}
