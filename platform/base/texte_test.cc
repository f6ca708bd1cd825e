#include "platform/base/texte.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace mirune {
namespace {

std::string utf8(UChar32 c) {
  std::string sortie;
  icu::UnicodeString(c).toUTF8String(sortie);
  return sortie;
}

// NFC through ICU's UTF-16 interface, independent of the code under test.
std::string nfcParUtf16(const std::string& texte) {
  UErrorCode statut = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(statut);
  icu::UnicodeString normalise = nfc->normalize(icu::UnicodeString::fromUTF8(texte), statut);
  EXPECT_TRUE(U_SUCCESS(statut));
  std::string sortie;
  normalise.toUTF8String(sortie);
  return sortie;
}

TEST(Utf8Valide, RefuseToutesLesSequencesMalFormees) {
  struct Cas {
    std::string texte;
    bool valide;
  };
  const std::vector<Cas> cas = {
      {"", true},
      {"/Users/u", true},
      {std::string("a\0b", 3), true},
      {"\xC3\xA9", true},           // é
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\x80", false},              // lone continuation byte
      {"\xC3", false},              // truncated
      {"a\xC3", false},             // truncated at the end
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
      {"/a/\xC3\xA9\xFE/b", false},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(estUtf8Valide(c.texte), c.valide) << c.texte;
    EXPECT_EQ(formeComposee(c.texte).has_value(), c.valide) << c.texte;
  }
}

TEST(Utf8AvecRemplacements, ChaquePartieMalFormeeDevientUnRemplacant) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string texte;
    std::string attendu;
  } cas[] = {
      {"", ""},
      {"rapport été.pdf", "rapport été.pdf"},
      {"caf\xE9.txt", "caf" + r + ".txt"},  // Latin-1
      {"\xFF\xFE", r + r},                  // never in UTF-8
      {"a\xE2\x82", "a" + r},               // truncated: one maximal subpart
      {"\xE2\x82\xACx\xE2\x82", "€x" + r},
      {"\xC0\xAF", r + r},                               // overlong
      {"\xED\xA0\x80", r + r + r},                       // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},               // past U+10FFFF
      {"\xF0\x9F\x98\x80\x80", "😀" + r},                 // a stray continuation byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // U+0000 is well-formed
  };
  for (const auto& c : cas) {
    EXPECT_EQ(utf8AvecRemplacements(c.texte), c.attendu) << c.texte;
    EXPECT_TRUE(estUtf8Valide(utf8AvecRemplacements(c.texte))) << c.texte;
  }
}

TEST(FormeComposee, ComposeLesEquivalentsCanoniques) {
  struct Cas {
    std::string texte;
    std::string composee;
  };
  const std::vector<Cas> cas = {
      {"/a/b", "/a/b"},
      {"e\xCC\x81", "\xC3\xA9"},  // e + U+0301 -> é
      {"\xC3\xA9", "\xC3\xA9"},   // already composed
      {"/Users/u/Cafe\xCC\x81", "/Users/u/Caf\xC3\xA9"},
      {"\xE2\x84\xAB", "\xC3\x85"},                  // U+212B ANGSTROM SIGN -> Å (singleton)
      {"a\xCC\xA3\xCC\x82", "\xE1\xBA\xAD"},         // a + dot below + circumflex -> U+1EAD
      {"a\xCC\x82\xCC\xA3", "\xE1\xBA\xAD"},         // marks in the other order, same result
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo -> U+AC00
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},              // ligature fi: compatibility only, kept
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(formeComposee(c.texte), c.composee) << c.texte;
  }
}

// The fast path takes every text whose bytes stay below 0xCC as already composed. That
// holds only if each code point under U+0300 is a starter that NFC leaves alone.
TEST(FormeComposee, LesPointsDeCodeDuRaccourciSontDesDebutsStables) {
  for (UChar32 c = 1; c < 0x300; ++c) {
    EXPECT_EQ(u_getCombiningClass(c), 0) << c;
    EXPECT_EQ(u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK), UNORM_YES) << c;
  }
}

TEST(FormeComposee, SAccordeAvecIcuSurDesTextesAuHasard) {
  // Code points from the fast-path range, combining marks, Hangul and beyond the BMP.
  const std::vector<UChar32> alphabet = {'/',    'a',    'e',     'A',    0xE9,   0xC5,   0x2FF,
                                         0x300,  0x301,  0x323,   0x338,  0x212B, 0x1100, 0x1161,
                                         0x11A8, 0xAC00, 0x1F600, 0x3099, 0x304B, 0x0915, 0x094D};
  std::mt19937 aleatoire(12345);
  std::uniform_int_distribution<std::size_t> choix(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> longueur(0, 12);
  for (int essai = 0; essai < 3000; ++essai) {
    std::string texte;
    for (int n = longueur(aleatoire); n > 0; --n) texte += utf8(alphabet[choix(aleatoire)]);
    EXPECT_EQ(formeComposee(texte), nfcParUtf16(texte)) << texte;
  }
}

TEST(NombreDeCaracteres, CompteLesGrappesDeGraphemesEtendues) {
  struct Cas {
    std::string texte;
    std::size_t nombre;
  };
  const std::vector<Cas> cas = {
      {"", 0},
      {"/", 1},
      {"/Users/u", 8},
      {std::string("a\0b", 3), 3},
      {"\xC3\xA9", 1},   // é precomposed
      {"e\xCC\x81", 1},  // é decomposed
      {"/e\xCC\x81/", 3},
      {"/\xCC\x81", 1},  // a combining mark joins the "/"
      {"\r\n", 1},
      {"a\r\nb", 3},
      {"\r\r", 2},
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1},  // flag: two regional indicators
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},  // Hangul L V T
      {"\xFF", 1},                                  // ill-formed byte: one U+FFFD
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(nombreDeCaracteres(c.texte), c.nombre) << c.texte;
  }
}

// Each thread needs its own iterator: counting from many threads at once must give the
// same answers as counting from one (and stay clean under ThreadSanitizer).
TEST(NombreDeCaracteres, CompteDepuisPlusieursFilsALaFois) {
  const std::string decompose = "/Users/u/Cafe\xCC\x81/e\xCC\x81t\xC3\xA9";
  const std::size_t attendu = nombreDeCaracteres(decompose);
  ASSERT_EQ(attendu, 17u);
  std::vector<int> erreurs(4, 0);
  std::vector<std::thread> fils;
  for (std::size_t f = 0; f < erreurs.size(); ++f) {
    fils.emplace_back([&, f] {
      for (int i = 0; i < 500; ++i) {
        if (nombreDeCaracteres(decompose) != attendu) ++erreurs[f];
        if (formeComposee(decompose) != nfcParUtf16(decompose)) ++erreurs[f];
      }
    });
  }
  for (std::thread& t : fils) t.join();
  for (int e : erreurs) EXPECT_EQ(e, 0);
}

}  // namespace
}  // namespace mirune
