// The command lines of the programs the bundles and the demo carry: each tells its help and
// its version, the extension's executable too, though a host starts it.
#include <gtest/gtest.h>

#include <string>

#include "mirune/version.h"
#include "testsupport/execution_de_programme.h"

namespace mirune {
namespace {

TEST(LignesDeCommande, AideEtVersion) {
  const std::string application = std::string(MIRUNE_BUNDLES) + "/Mirune.app/Contents";
  const struct {
    std::string programme;
    std::string nom;
    std::string debutDeLAide;
  } programmes[] = {
      {MIRUNE_DEMO, "mirune-demo", "usage : mirune-demo"},
      {application + "/PlugIns/MiruneFinder.appex/Contents/MacOS/MiruneFinder", "MiruneFinder",
       "usage : MiruneFinder"},
      {application + "/MacOS/Mirune", "Mirune", "usage : Mirune"},
      {MIRUNE_FINDER_TERMINAL, "finder-terminal", "usage : finder-terminal"},
  };
  for (const auto& p : programmes) {
    for (const char* option : {"-h", "--help"}) {
      const test::Execution aide = test::executerProgramme(p.programme, {option});
      EXPECT_EQ(aide.code, 0) << p.nom << " " << option;
      EXPECT_TRUE(aide.sortie.starts_with(p.debutDeLAide)) << p.nom << " " << option;
      EXPECT_NE(aide.sortie.find("Code de sortie"), std::string::npos) << p.nom;
      EXPECT_EQ(aide.erreurs, "") << p.nom;
    }
    const test::Execution version = test::executerProgramme(p.programme, {"--version"});
    EXPECT_EQ(version.code, 0) << p.nom;
    EXPECT_EQ(version.sortie, p.nom + " " MIRUNE_VERSION "\n");
  }
}

}  // namespace
}  // namespace mirune
