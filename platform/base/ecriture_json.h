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
#include <string>
#include <string_view>

namespace mirune::json {

// Appends `texte` as a JSON string. Quotation mark, backslash, solidus and every control
// character are escaped (a line feed as \n); every other byte, UTF-8 sequences included,
// is copied as it is, so the caller hands over valid UTF-8.
void ecrireChaine(std::string& sortie, std::string_view texte);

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
