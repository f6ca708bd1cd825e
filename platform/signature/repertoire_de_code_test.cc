/*
 * Tests the code directory reader and writer. One test reads a full directory, including a path
 * with a blank and the largest size, and writes it back byte for byte. Another checks that the
 * writer sorts files and refuses directories that break a rule. The last runs a table of texts
 * that must not read, and then checks the 64 KiB bound from both sides.
 */
#include "platform/signature/repertoire_de_code.h"

#include <cstdio>
#include <string>

#include "gtest/gtest.h"

namespace mirune {
namespace {

// hex1 reads as 32 bytes of 0xaa. hex2 reads as 0x01, 0x23, … 0xef repeated, which the byte checks
// below rely on.
const std::string hex1(64, 'a');
const std::string hex2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The header lines up to the executable. The file lines are appended as given, so each must bring
// its own LF.
std::string texte(std::string_view signature, std::string_view fichiers) {
  return "mirune-code-directory 1\nidentifier cloud.mirune.bureau\nsignature " +
         std::string(signature) + "\nhash sha256\nexecutable Contents/MacOS/Mirune " + hex1 +
         " 1234\n" + std::string(fichiers);
}

TEST(RepertoireDeCode, LitUnRepertoireEtLeReecritALIdentique) {
  // Info.plist sorts before Resources by byte, so the text is already canonical, and the sizes 0
  // and 18446744073709551615 test both ends of the range.
  const std::string lu =
      texte("cms", "file Contents/Info.plist " + hex2 + " 0\n" +
                       "file Contents/Resources/Mon image.png " + hex1 + " 18446744073709551615\n");
  const auto repertoire = lireRepertoireDeCode(lu);
  ASSERT_TRUE(repertoire.has_value());
  EXPECT_EQ(repertoire->identifiant, "cloud.mirune.bureau");
  EXPECT_FALSE(repertoire->adhoc);
  EXPECT_EQ(repertoire->executable.chemin, "Contents/MacOS/Mirune");
  EXPECT_EQ(repertoire->executable.taille, 1234u);
  EXPECT_EQ(repertoire->executable.empreinte[0], 0xaa);
  ASSERT_EQ(repertoire->fichiers.size(), 2u);
  EXPECT_EQ(repertoire->fichiers[0].empreinte[1], 0x23);
  EXPECT_EQ(repertoire->fichiers[1].chemin, "Contents/Resources/Mon image.png");
  EXPECT_EQ(repertoire->fichiers[1].taille, UINT64_MAX);
  // Identical bytes come back because the input was sorted and its digests were in lower case.
  EXPECT_EQ(ecrireRepertoireDeCode(*repertoire), lu);

  const auto adhoc = lireRepertoireDeCode(texte("adhoc", ""));
  ASSERT_TRUE(adhoc.has_value());
  EXPECT_TRUE(adhoc->adhoc);
  EXPECT_TRUE(adhoc->fichiers.empty());
}

TEST(RepertoireDeCode, LEcritureTrieEtRefuseCeQuiNeSeRelitPas) {
  RepertoireDeCode repertoire;
  repertoire.identifiant = "x";
  repertoire.executable = {"Contents/MacOS/x", {}, 1};
  // Given out of order on purpose: the writer's sort must put Contents/a first.
  repertoire.fichiers = {{"Contents/b", {}, 2}, {"Contents/a", {}, 3}};
  const auto ecrit = ecrireRepertoireDeCode(repertoire);
  ASSERT_TRUE(ecrit.has_value());
  const auto relu = lireRepertoireDeCode(*ecrit);
  ASSERT_TRUE(relu.has_value());
  EXPECT_EQ(relu->fichiers[0].chemin, "Contents/a");

  // Each change must make the writer refuse: a blank in the identifier, an empty identifier, an
  // executable two levels below MacOS, a path already present, a ".." component, and non-ASCII
  // bytes.
  for (auto casse : {+[](RepertoireDeCode& r) { r.identifiant = "a b"; },
                     +[](RepertoireDeCode& r) { r.identifiant = ""; },
                     +[](RepertoireDeCode& r) { r.executable.chemin = "Contents/MacOS/a/b"; },
                     +[](RepertoireDeCode& r) {
                       r.fichiers.push_back({"Contents/a", {}, 3});
                     },
                     +[](RepertoireDeCode& r) {
                       r.fichiers.push_back({"Contents/../x", {}, 3});
                     },
                     +[](RepertoireDeCode& r) {
                       r.fichiers.push_back({"Contents/caf\xc3\xa9", {}, 3});
                     }}) {
    RepertoireDeCode mauvais = repertoire;
    casse(mauvais);
    EXPECT_FALSE(ecrireRepertoireDeCode(mauvais).has_value());
  }
}

TEST(RepertoireDeCode, TextesRefuses) {
  const std::string bon = texte("cms", "file Contents/Info.plist " + hex2 + " 10\n");
  ASSERT_TRUE(lireRepertoireDeCode(bon).has_value());
  // Only the first occurrence is replaced, so "\r\n" adds a single CR, which the byte scan
  // refuses.
  const auto remplacer = [&](std::string_view ancien, std::string_view nouveau) {
    std::string copie = bon;
    const std::size_t position = copie.find(ancien);
    EXPECT_NE(position, std::string::npos) << ancien;
    return copie.replace(position, ancien.size(), nouveau);
  };
  const std::string fichier = "file Contents/Info.plist " + hex2 + " 10\n";
  // Among these, "Contents/Mirune" is not under MacOS. The last case passes its length so that the
  // NUL byte stays in the string.
  const std::string cas[] = {
      "",
      bon.substr(0, bon.size() - 1),  // no final LF
      remplacer("\n", "\r\n"),        // CR
      remplacer("mirune-code-directory 1", "mirune-code-directory 2"),
      remplacer("identifier cloud", "identifier  cloud"),
      remplacer("identifier cloud.mirune.bureau", "identifier "),
      remplacer("identifier cloud.mirune.bureau", "identifier caf\xc3\xa9"),
      remplacer("signature cms", "signature none"),
      remplacer("signature cms", "signature  cms"),
      remplacer("hash sha256", "hash sha1"),
      remplacer("hash sha256\n", ""),                                         // missing key
      remplacer("hash sha256\n", "hash sha256\nhash sha256\n"),               // repeated key
      remplacer("signature cms\nhash sha256", "hash sha256\nsignature cms"),  // order
      remplacer("identifier", "identity"),
      bon + "\n",         // blank line
      bon + "extra x\n",  // unknown key
      bon + fichier,      // repeated file
      texte("cms", "file Contents/b " + hex2 + " 1\nfile Contents/a " + hex2 + " 1\n"),
      texte("cms", "file Contents/MacOS/Mirune " + hex2 + " 1\n"),
      texte("cms", "file Contents/_CodeSignature/CodeDirectory " + hex2 + " 1\n"),
      texte("cms", "file /etc/passwd " + hex2 + " 1\n"),
      texte("cms", "file Contents/../../etc/passwd " + hex2 + " 1\n"),
      texte("cms", "file Contents/./Info.plist " + hex2 + " 1\n"),
      texte("cms", "file Contents//Info.plist " + hex2 + " 1\n"),
      texte("cms", "file Contents/ " + hex2 + " 1\n"),
      texte("cms", "file Resources/x " + hex2 + " 1\n"),
      texte("cms", "file Contents/x " + hex2 + "\n"),
      texte("cms", "file Contents/x " + hex2 + " 01\n"),
      texte("cms", "file Contents/x " + hex2 + " -1\n"),
      texte("cms", "file Contents/x " + hex2 + " 18446744073709551616\n"),
      texte("cms", "file Contents/x " + hex2.substr(1) + " 1\n"),
      texte("cms", "file Contents/x " + std::string(64, 'A') + " 1\n"),
      texte("cms", "file Contents/x " + std::string(64, 'g') + " 1\n"),
      texte("cms", "file Contents/x\t" + hex2 + " 1\n"),
      remplacer("Contents/MacOS/Mirune", "Contents/Mirune"),
      remplacer("Contents/MacOS/Mirune", "Contents/MacOS/sub/Mirune"),
      remplacer("Contents/MacOS/Mirune", "Contents/MacOS/.."),
      remplacer("Contents/MacOS/Mirune", "Contents/MacOS/"),
      std::string("mirune-code-directory 1\0\n", 25),
  };
  for (const std::string& un : cas) EXPECT_FALSE(lireRepertoireDeCode(un).has_value()) << un;

  // Up to 64 KiB reads; one line more does not.
  std::string court, long_ = texte("cms", "");
  // long_ grows one file line at a time until it passes tailleMax, and court keeps the last text
  // still within it. The zero-padded names keep the lines in increasing byte order, so only the
  // size decides.
  for (int numero = 0; long_.size() <= RepertoireDeCode::tailleMax; ++numero) {
    court = long_;
    char nom[32];
    std::snprintf(nom, sizeof nom, "Contents/f%08d", numero);
    long_ += "file " + std::string(nom) + " " + hex2 + " 1\n";
  }
  EXPECT_TRUE(lireRepertoireDeCode(court).has_value());
  EXPECT_FALSE(lireRepertoireDeCode(long_).has_value());
}

}  // namespace
}  // namespace mirune
