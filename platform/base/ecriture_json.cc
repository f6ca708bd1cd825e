#include "platform/base/ecriture_json.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// Eight bytes at a time: the words below have the high bit of each byte set where the
// byte is of a kind, found with carries that never cross from one byte to the next. Paths
// are mostly runs of plain bytes, so most words need no look at their bytes one by one.
constexpr std::uint64_t kUns = 0x0101010101010101;
constexpr std::uint64_t kHauts = 0x8080808080808080;
constexpr std::uint64_t kBas = 0x7f7f7f7f7f7f7f7f;

std::uint64_t charger(const char* octets) {
  std::uint64_t mot;
  std::memcpy(&mot, octets, sizeof mot);
  return mot;
}

// Bytes equal to zero.
std::uint64_t nuls(std::uint64_t mot) { return ~(((mot & kBas) + kBas) | mot) & kHauts; }

// Control characters: bytes below 0x20.
std::uint64_t commandes(std::uint64_t mot) {
  return ~(((mot & kBas) + kUns * (0x80 - 0x20)) | mot) & kHauts;
}

// Quotation marks, backslashes and solidi: the escapes of one byte more.
std::uint64_t signes(std::uint64_t mot) {
  return nuls(mot ^ (kUns * '"')) | nuls(mot ^ (kUns * '\\')) | nuls(mot ^ (kUns * '/'));
}

// How many bytes of a word are marked.
std::size_t marques(std::uint64_t masque) { return ((masque >> 7) * kUns) >> 56; }

// Sixteen bytes at a time, for measuring: comparisons give 0xFF in each byte that is of a
// kind, 0 elsewhere (vector extensions of GCC and Clang, compiled to the machine's SIMD
// instructions).
using Bloc = std::uint8_t __attribute__((vector_size(16)));
constexpr Bloc kTous = static_cast<Bloc>(Bloc{} == 0);

Bloc chargerBloc(const char* octets) {
  Bloc bloc;
  std::memcpy(&bloc, octets, sizeof bloc);
  return bloc;
}

bool aucun(Bloc bloc) {
  std::uint64_t mots[2];
  std::memcpy(mots, &bloc, sizeof mots);
  return (mots[0] | mots[1]) == 0;
}

// How many bytes of a block are 0xFF.
std::size_t nombre(Bloc marquees) {
  std::uint64_t mots[2];
  std::memcpy(mots, &marquees, sizeof mots);
  return marques(mots[0] & kHauts) + marques(mots[1] & kHauts);
}

// 0xFF in the last `derniers` bytes of a block, 0 before them.
Bloc fenetre(std::size_t derniers) {
  static constexpr std::uint8_t kFenetres[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bloc bloc;
  std::memcpy(&bloc, kFenetres + derniers, sizeof bloc);
  return bloc;
}

char* ecrireOctet(char* p, char c) {
  static constexpr char kHexa[] = "0123456789abcdef";
  const auto octet = static_cast<unsigned char>(c);
  const char lettre = kEchappements[octet];
  if (lettre == 0) {
    *p++ = c;
    return p;
  }
  *p++ = '\\';
  *p++ = lettre;
  if (lettre == 'u') {
    *p++ = '0';
    *p++ = '0';
    *p++ = kHexa[octet >> 4];
    *p++ = kHexa[octet & 0x0F];
  }
  return p;
}

// Writes a word of eight bytes without control character, loaded on a little-endian
// machine (the first byte lowest), whose quotation marks, backslashes and solidi are
// `aEchapper`: each run before an escape is stored with the
// rest of the word after it, then covered by the escape. That store reaches up to eight
// bytes ahead, so the caller leaves at least eight more bytes of text after the word:
// their output, not yet written, makes the room.
char* ecrireSignes(char* p, std::uint64_t mot, std::uint64_t aEchapper) {
  int faits = 0;  // bytes of the word already written
  for (; aEchapper != 0; aEchapper &= aEchapper - 1) {
    const int i = std::countr_zero(aEchapper) / 8;
    const std::uint64_t suite = mot >> (8 * faits);
    std::memcpy(p, &suite, sizeof suite);
    p += i - faits;
    *p++ = '\\';
    *p++ = static_cast<char>(mot >> (8 * i));
    faits = i + 1;
  }
  if (faits < 8) {
    const std::uint64_t suite = mot >> (8 * faits);
    std::memcpy(p, &suite, sizeof suite);
    p += 8 - faits;
  }
  return p;
}

}  // namespace

MesureDeChaine mesurerChaine(std::string_view texte) {
  const char* octets = texte.data();
  const char* const fin = octets + texte.size();
  std::size_t surcout = 0;
  Bloc hauts{};  // every byte OR-ed: a high bit tells a byte outside ASCII
  const auto compter = [&](Bloc bloc, Bloc gardes, const char* debut) {
    hauts |= bloc & gardes;
    const Bloc commandesDuBloc = static_cast<Bloc>(bloc < 0x20) & gardes;
    if (!aucun(commandesDuBloc)) {  // rare: the cost of a control character depends on it
      for (int i = 0; i < 16; ++i) {
        if (gardes[i] != 0) surcout += kSurcouts[static_cast<unsigned char>(debut[i])];
      }
      return;
    }
    const Bloc signesDuBloc =
        static_cast<Bloc>((bloc == '"') | (bloc == '\\') | (bloc == '/')) & gardes;
    surcout += nombre(signesDuBloc);
  };
  if (fin - octets >= 16) {
    for (; fin - octets >= 16; octets += 16) compter(chargerBloc(octets), kTous, octets);
    // The last bytes, in the sixteen that end the text: those counted already are masked.
    if (octets != fin) {
      const auto reste = static_cast<std::size_t>(fin - octets);
      compter(chargerBloc(fin - 16), fenetre(reste), fin - 16);
    }
  } else {
    for (; octets != fin; ++octets) {
      const auto octet = static_cast<unsigned char>(*octets);
      surcout += kSurcouts[octet];
      hauts[0] |= octet;
    }
  }
  return {texte.size() + surcout + 2, aucun(hauts & static_cast<std::uint8_t>(0x80))};
}

char* ecrireChaineDans(char* destination, std::string_view texte) {
  const char* octets = texte.data();
  const char* const fin = octets + texte.size();
  char* p = destination;
  *p++ = '"';
  for (; fin - octets >= 8; octets += 8) {
    const std::uint64_t mot = charger(octets);
    const std::uint64_t aEchapper = signes(mot);
    if ((commandes(mot) | aEchapper) == 0) {
      std::memcpy(p, octets, 8);
      p += 8;
    } else if (std::endian::native == std::endian::little && commandes(mot) == 0 &&
               fin - octets >= 16) {
      p = ecrireSignes(p, mot, aEchapper);
    } else {
      for (int i = 0; i < 8; ++i) p = ecrireOctet(p, octets[i]);
    }
  }
  for (; octets != fin; ++octets) p = ecrireOctet(p, *octets);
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
