#include "platform/base/ecriture_json.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace mirune::json {
namespace {

// For each byte, the letter that follows the backslash of its escape: the character itself
// for the quotation mark, the backslash and the solidus, the short form of the five control
// characters that have one, 'u' for the other control characters (written \u00XX), and 0
// for a byte copied as it is. Bytes from 0x7F up are copied: they are DEL or belong to UTF-8
// sequences.
constexpr std::array<char, 256> kEchappements = [] {
  std::array<char, 256> table{};
  for (std::size_t octet = 0; octet < 0x20; ++octet) table[octet] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  return table;
}();

// The bytes that each byte's escape adds to the byte itself: 1 for a backslash and a
// letter, 5 for \u00XX.
constexpr std::array<std::uint8_t, 256> kSurcouts = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t octet = 0; octet < 256; ++octet) {
    if (kEchappements[octet] == 'u') {
      table[octet] = 5;
    } else if (kEchappements[octet] != 0) {
      table[octet] = 1;
    }
  }
  return table;
}();

}  // namespace

MesureDeChaine mesurerChaine(std::string_view texte) {
  std::size_t surcout = 0;
  unsigned bits = 0;  // every byte OR-ed: its high bit tells a byte outside ASCII
  for (const char c : texte) {
    const auto octet = static_cast<unsigned char>(c);
    surcout += kSurcouts[octet];
    bits |= octet;
  }
  return {texte.size() + surcout + 2, bits < 0x80};
}

char* ecrireChaineDans(char* destination, std::string_view texte) {
  static constexpr char kHexa[] = "0123456789abcdef";
  char* p = destination;
  *p++ = '"';
  for (const char c : texte) {
    const auto octet = static_cast<unsigned char>(c);
    const char lettre = kEchappements[octet];
    if (lettre == 0) {
      *p++ = c;
      continue;
    }
    *p++ = '\\';
    *p++ = lettre;
    if (lettre == 'u') {
      *p++ = '0';
      *p++ = '0';
      *p++ = kHexa[octet >> 4];
      *p++ = kHexa[octet & 0x0F];
    }
  }
  *p++ = '"';
  return p;
}

void ecrireChaine(std::string& sortie, std::string_view texte) {
  const std::size_t debut = sortie.size();
  sortie.resize(debut + longueurDeChaine(texte));
  ecrireChaineDans(sortie.data() + debut, texte);
}

void ecrireNombre(std::string& sortie, double valeur) {
  if (!std::isfinite(valeur)) {
    sortie.push_back('0');
    return;
  }
  char chiffres[32];
  const auto fin = std::to_chars(std::begin(chiffres), std::end(chiffres), valeur).ptr;
  sortie.append(chiffres, fin);
}

}  // namespace mirune::json
