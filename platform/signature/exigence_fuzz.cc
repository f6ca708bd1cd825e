// Fuzzes the requirement parser: any bytes either parse or do not, without a crash, a
// leak or unbounded recursion; a text that parses parses again to the same expression.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/signature/exigence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  const auto expression = mirune::exigence::analyser(texte);
  if (expression && mirune::exigence::analyser(texte) != expression) std::abort();
  return 0;
}
