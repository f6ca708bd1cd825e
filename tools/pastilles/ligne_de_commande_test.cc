// The command line of generer-pastilles: its help, its version, and its errors in French.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mirune/version.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/execution_de_programme.h"

namespace mirune {
namespace {

// Runs the built program as a child process: both help options must succeed and print the usage,
// the version line must match exactly, and no argument or an unknown option must exit with status
// 1.
TEST(GenererPastilles, AideVersionEtErreurs) {
  for (const char* option : {"-h", "--help"}) {
    const test::Execution aide = test::executerProgramme(MIRUNE_GENERER_PASTILLES, {option});
    EXPECT_EQ(aide.code, 0);
    EXPECT_TRUE(aide.sortie.starts_with("usage : generer-pastilles <dossier>")) << aide.sortie;
    EXPECT_NE(aide.sortie.find("Code de sortie : 0"), std::string::npos);
  }
  const test::Execution version = test::executerProgramme(MIRUNE_GENERER_PASTILLES, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.sortie, "generer-pastilles " MIRUNE_VERSION "\n");

  EXPECT_EQ(test::executerProgramme(MIRUNE_GENERER_PASTILLES, {}).code, 1);
  EXPECT_EQ(test::executerProgramme(MIRUNE_GENERER_PASTILLES, {"--inconnue"}).code, 1);

  // A folder that cannot be made: under a file.
  test::DossierTemporaire dossier;
  // A plain file where a folder is expected makes creating the target fail, so the program must
  // exit with status 1 and report the path with the French text of the system error.
  ASSERT_TRUE(test::ecrireFichier(dossier.sous("fichier"), "x"));
  const std::string cible = dossier.sous("fichier/images");
  const test::Execution echec = test::executerProgramme(MIRUNE_GENERER_PASTILLES, {cible});
  EXPECT_EQ(echec.code, 1);
  EXPECT_EQ(echec.erreurs, "generer-pastilles : impossible de créer « " + cible +
                               " » : ce n'est pas un dossier\n");
}

}  // namespace
}  // namespace mirune
