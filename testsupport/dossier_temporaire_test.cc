/*
 * Checks that a temporary folder is absolute, mode 0700 and distinct from another one. It also
 * checks that going removes all its contents, including a mode-0 folder and a symbolic link, while
 * the link's target survives. It then checks that BundleDeTest writes only the parts it was asked
 * for.
 */
#include "testsupport/dossier_temporaire.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "testsupport/bundle_de_test.h"

namespace mirune::test {
namespace {

// lstat, so the path itself is tested without following a link.
bool existe(const std::string& chemin) {
  struct stat etat {};
  return ::lstat(chemin.c_str(), &etat) == 0;
}

TEST(DossierTemporaire, EstNeufPriveEtDisparaitAvecToutSonContenu) {
  // Outlives the inner folder, so its file shows whether removing the link touched its target.
  DossierTemporaire dehors;
  ASSERT_TRUE(ecrireFichier(dehors.sous("garde"), "à garder"));
  std::string chemin;
  {
    DossierTemporaire dossier;
    chemin = dossier.chemin();
    ASSERT_FALSE(chemin.empty());
    EXPECT_EQ(chemin.front(), '/');
    struct stat etat {};
    ASSERT_EQ(::stat(chemin.c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 0777, 0700u);
    EXPECT_NE(chemin, dehors.chemin());

    ASSERT_TRUE(ecrireFichier(dossier.sous("a/b/c.txt"), "contenu"));
    ASSERT_EQ(::symlink(dehors.chemin().c_str(), dossier.sous("lien").c_str()), 0);
    ASSERT_EQ(::mkdir(dossier.sous("ferme").c_str(), 0700), 0);
    ASSERT_TRUE(ecrireFichier(dossier.sous("ferme/x"), "x"));
    // Done last, after x is written, so the destructor must restore rights before it can remove
    // the folder.
    ASSERT_EQ(::chmod(dossier.sous("ferme").c_str(), 0), 0);  // unreadable, unwritable
  }
  EXPECT_FALSE(existe(chemin));
  EXPECT_TRUE(existe(dehors.sous("garde")));  // the link was removed, not followed
}

TEST(BundleDeTest, NEcritQueCeQuiEstDemande) {
  DossierTemporaire dossier;
  // With no setter called, only Contents should appear.
  const std::string chemin = BundleDeTest(dossier.sous("Vide.appex")).ecrire();
  EXPECT_TRUE(existe(chemin + "/Contents"));
  EXPECT_FALSE(existe(chemin + "/Contents/Info.plist"));
  EXPECT_FALSE(existe(chemin + "/Contents/Entitlements.plist"));
  EXPECT_FALSE(existe(chemin + "/Contents/Resources"));

  // An empty group list still counts as given and must produce the entitlements file.
  const std::string plein = BundleDeTest(dossier.sous("Plein.appex"))
                                .identifiant("x")
                                .groupes({})
                                .ressource("a.png", "a")
                                .ecrire();
  EXPECT_TRUE(existe(plein + "/Contents/Info.plist"));
  EXPECT_TRUE(existe(plein + "/Contents/Entitlements.plist"));
  EXPECT_TRUE(existe(plein + "/Contents/Resources/a.png"));
}

}  // namespace
}  // namespace mirune::test
