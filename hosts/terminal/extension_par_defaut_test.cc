/*
 * Checks the order and wording of the places for a fixed program path. It then checks that
 * extensionParDefaut picks the first existing one, using a program path inside a fresh temporary
 * folder. The installed places depend on the machine, so the second test adapts to whatever it
 * finds there.
 */
#include "hosts/terminal/extension_par_defaut.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/systeme.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::hote {
namespace {

TEST(ExtensionParDefaut, LInstalleeDAbordPuisCelleDeLaCompilation) {
  const std::vector<ExtensionTrouvee> lieux =
      emplacementsDeLExtension("/b/default/hosts/terminal/finder-terminal");
  std::vector<ExtensionTrouvee> attendus;
  if (const auto maison = dossierDeDepart()) {
    attendus.push_back(
        {*maison + "/.local/share/mirune/Mirune.app/Contents/PlugIns/MiruneFinder.appex",
         "installée pour vous"});
  }
  attendus.push_back({"/usr/lib/mirune/Mirune.app/Contents/PlugIns/MiruneFinder.appex",
                      "installée pour tous (paquet Debian)"});
  attendus.push_back({"/b/default/bundles/Mirune.app/Contents/PlugIns/MiruneFinder.appex",
                      "celle de la compilation"});
  EXPECT_EQ(lieux, attendus);
}

TEST(ExtensionParDefaut, LaPremiereQuiExiste) {
  test::DossierTemporaire dossier;
  const std::string programme = dossier.sous("build/hosts/terminal/finder-terminal");
  const std::vector<ExtensionTrouvee> lieux = emplacementsDeLExtension(programme);
  const auto existe = [](const ExtensionTrouvee& lieu) {
    return std::filesystem::is_directory(lieu.bundle);
  };
  // lieux.end() - 1 leaves out the build place, which lies in the fresh folder. If an installed
  // bundle exists, it must be chosen, and the rest of the test is skipped.
  if (std::any_of(lieux.begin(), lieux.end() - 1, existe)) {
    EXPECT_EQ(extensionParDefaut(programme), *std::find_if(lieux.begin(), lieux.end(), existe));
    return;  // an installed one comes first on this machine
  }
  // With nothing installed, no place exists until the build place is created; create_directories
  // makes every folder on its way.
  EXPECT_EQ(extensionParDefaut(programme), std::nullopt);
  std::filesystem::create_directories(lieux.back().bundle);
  EXPECT_EQ(extensionParDefaut(programme), lieux.back());
}

}  // namespace
}  // namespace mirune::hote
