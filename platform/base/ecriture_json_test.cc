#include "platform/base/ecriture_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace mirune::json {
namespace {

// The escaping rule written the plain way, one byte at a time, independent of the tables
// of the code under test.
std::string reference(std::string_view texte) {
  std::string sortie = "\"";
  for (const char c : texte) {
    const auto octet = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        sortie += "\\\"";
        break;
      case '\\':
        sortie += "\\\\";
        break;
      case '/':
        sortie += "\\/";
        break;
      case '\b':
        sortie += "\\b";
        break;
      case '\f':
        sortie += "\\f";
        break;
      case '\n':
        sortie += "\\n";
        break;
      case '\r':
        sortie += "\\r";
        break;
      case '\t':
        sortie += "\\t";
        break;
      default:
        if (octet < 0x20) {
          char echappe[8];
          std::snprintf(echappe, sizeof echappe, "\\u%04x", octet);
          sortie += echappe;
        } else {
          sortie.push_back(c);
        }
    }
  }
  return sortie + "\"";
}

// Checks, for one text: the bytes against the reference, appended after what the string
// already held; the measured length against the bytes written; the ASCII flag; and the
// end returned by the writer that fills a room measured first.
void verifier(const std::string& texte) {
  SCOPED_TRACE(testing::PrintToString(texte));
  const std::string attendu = reference(texte);
  std::string sortie = "[1,";
  ecrireChaine(sortie, texte);
  EXPECT_EQ(sortie, "[1," + attendu);

  const MesureDeChaine mesure = mesurerChaine(texte);
  EXPECT_EQ(mesure.longueur, attendu.size());
  EXPECT_EQ(longueurDeChaine(texte), attendu.size());
  bool ascii = true;
  for (const char c : texte) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  EXPECT_EQ(mesure.ascii, ascii);

  std::string piece(mesure.longueur, '\0');
  EXPECT_EQ(ecrireChaineDans(piece.data(), texte), piece.data() + piece.size());
  EXPECT_EQ(piece, attendu);
}

TEST(EcritureJson, ChainesDifficiles) {
  std::string commandes;
  for (int octet = 0; octet < 0x20; ++octet) commandes.push_back(static_cast<char>(octet));
  const std::vector<std::string> cas = {
      "",
      "a",
      "/",
      "\"",
      "\\",
      "\x7f",  // DEL is not a control character for JSON: copied as it is
      commandes,
      std::string(1, '\0'),
      std::string("a\0b", 3),
      "\b\f\n\r\t",
      "/Users/ana/Mirune/a b.txt",
      "\\/\"\\\"/",
      "\xc3\xa9t\xc3\xa9",              // été
      "\xe2\x82\xac \xf0\x9f\x98\x80",  // € and an emoji
      "/Dossier/\"cité\"\n\xc3\xa9\x7f\x1f\x80\xff",
      std::string(4096, '/'),
      std::string(4096, '\x01'),
      std::string(300, 'x'),
  };
  for (const std::string& texte : cas) verifier(texte);
}

TEST(EcritureJson, ChaqueOctetSeulEtEntoure) {
  for (int octet = 0; octet < 256; ++octet) {
    const char c = static_cast<char>(octet);
    verifier(std::string(1, c));
    verifier("ab" + std::string(1, c) + "cd" + std::string(3, c));
  }
}

TEST(EcritureJson, TextesAuHasard) {
  std::mt19937 hasard(14);
  // Bytes drawn mostly from those that matter, so that runs and escapes alternate.
  const std::string frequents = "/\"\\\n\x01\x1f\x7f\x80\xc3\xa9 az";
  for (int tirage = 0; tirage < 2000; ++tirage) {
    std::string texte(hasard() % 80, '\0');
    for (char& c : texte) {
      c = hasard() % 2 == 0 ? frequents[hasard() % frequents.size()]
                            : static_cast<char>(hasard() % 256);
    }
    verifier(texte);
  }
}

}  // namespace
}  // namespace mirune::json
