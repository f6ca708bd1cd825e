// Writing JSON text for the line protocols: strings escaped so that a line feed never
// appears inside a value (the only 0x0A of a line is its end), integers in decimal, and
// sizes as the shortest decimal that reads back to the same double.
//
// Used by the extension process's channel, the request lines, the desktop application's
// answers and pushes, and the roots file.
//
// Pure functions appending to the caller's string; any thread.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace mirune::json {

// Appends `texte` as a JSON string. Quotation mark, backslash, solidus and every control
// character are escaped (a line feed as \n); every other byte, UTF-8 sequences included,
// is copied as it is, so the caller hands over valid UTF-8.
void ecrireChaine(std::string& sortie, std::string_view texte);

// What ecrireChaine writes for a text, found without writing it.
struct MesureDeChaine {
  std::size_t longueur;  // bytes of the JSON string, its two quotation marks included
  bool ascii;            // every byte below 0x80: the text is valid UTF-8 as it is
};
MesureDeChaine mesurerChaine(std::string_view texte);

inline std::size_t longueurDeChaine(std::string_view texte) {
  return mesurerChaine(texte).longueur;
}

// Writes the JSON string of `texte` from `destination`, which has room for its
// longueurDeChaine(texte) bytes, and returns the end of what it wrote. For lines whose
// size is measured first and allocated once.
char* ecrireChaineDans(char* destination, std::string_view texte);

template <std::integral Entier>
requires(!std::same_as<Entier, bool>) void ecrireEntier(std::string& sortie, Entier valeur) {
  char chiffres[24];
  const auto fin = std::to_chars(std::begin(chiffres), std::end(chiffres), valeur).ptr;
  sortie.append(chiffres, fin);
}

// A finite double in its shortest round-trip form ("320", "0.5"); NaN and the infinities,
// which JSON cannot carry, are written 0.
void ecrireNombre(std::string& sortie, double valeur);

}  // namespace mirune::json
