/*
 * Tests of lireFichier: the whole content comes back for a large binary file and for an empty one,
 * the size limit holds to the exact byte, and a folder, a pipe, a missing path, an endless device
 * or a path with an embedded NUL all give nothing.
 */
#include "platform/base/fichiers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

TEST(LireFichier, DonneLeContenuEntier) {
  test::DossierTemporaire dossier;
  std::string contenu(200000, '\0');
  // The char cast of i * 7 cycles through every byte value, NUL included, so the comparison shows
  // binary content comes back intact.
  for (std::size_t i = 0; i < contenu.size(); ++i) contenu[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(test::ecrireFichier(dossier.sous("f"), contenu));
  ASSERT_TRUE(test::ecrireFichier(dossier.sous("vide"), ""));

  const auto lu = lireFichier(dossier.sous("f"));
  ASSERT_TRUE(lu.has_value());
  EXPECT_EQ(std::string(lu->begin(), lu->end()), contenu);
  const auto vide = lireFichier(dossier.sous("vide"));
  ASSERT_TRUE(vide.has_value());
  EXPECT_TRUE(vide->empty());
}

TEST(LireFichier, RespecteLaLimiteAuPresOctet) {
  test::DossierTemporaire dossier;
  ASSERT_TRUE(test::ecrireFichier(dossier.sous("f"), std::string(1000, 'x')));
  EXPECT_TRUE(lireFichier(dossier.sous("f"), 1000).has_value());
  // A 1000-byte file against a limit of 999 is refused from its reported size, before any read.
  EXPECT_FALSE(lireFichier(dossier.sous("f"), 999).has_value());
  EXPECT_FALSE(lireFichier(dossier.sous("f"), 0).has_value());
}

TEST(LireFichier, RefuseCeQuiNEstPasUnFichierOrdinaire) {
  test::DossierTemporaire dossier;
  ASSERT_EQ(::mkfifo(dossier.sous("tube").c_str(), 0600), 0);
  EXPECT_FALSE(lireFichier(dossier.chemin()).has_value());      // a folder
  EXPECT_FALSE(lireFichier(dossier.sous("tube")).has_value());  // no writer: must not hang
  EXPECT_FALSE(lireFichier(dossier.sous("absent")).has_value());
  EXPECT_FALSE(lireFichier("/dev/zero").has_value());  // endless
  // The explicit length of 13 keeps the NUL inside the string, so the path is refused rather than
  // cut short to an existing file.
  EXPECT_FALSE(lireFichier(std::string("/etc/passwd\0x", 13)).has_value());
}

}  // namespace
}  // namespace mirune
