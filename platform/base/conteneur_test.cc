/*
 * Tests the container rules of ConteneursDeGroupe on a home folder and an extension bundle made in
 * a temporary folder, each look-up building a fresh ConteneursDeGroupe that reads the fixture's
 * fields. The checks cover the modes of created and existing folders, refusal without entitlement,
 * bad group names and unusable homes, and links or files where folders should be. The last test
 * swaps the process-wide look-up and checks that the default comes back.
 */
#include "platform/base/conteneur.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

// The fixture's bundle is entitled to this name and to "autre"; its upper-case prefix lets a
// lower-case copy test that matching keeps case.
constexpr const char* groupe = "ABCDE12345.cloud.mirune.bureau";

// lstat reads a link itself rather than its target; 07777 keeps permission, setuid, setgid and
// sticky bits; 0 on failure matches no expected mode.
mode_t modeDe(const std::string& chemin) {
  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0) return 0;
  return etat.st_mode & 07777;
}

// lstat counts a dangling link as existing.
bool existe(const std::string& chemin) {
  struct stat etat {};
  return ::lstat(chemin.c_str(), &etat) == 0;
}

// A home folder and an extension bundle of the test's own, in one temporary folder.
class Conteneur : public ::testing::Test {
 protected:
  Conteneur() {
    ::mkdir(maison_.c_str(), 0755);
    bundle_ = Bundle::ouvrir(
        test::BundleDeTest(dossier_.sous("Finder.appex")).groupes({"autre", groupe}).ecrire());
  }

  // The lambdas read maison_ and bundle_ at each look-up, so a test that reassigns bundle_ changes
  // every later call.
  ConteneursDeGroupe recherche() {
    return ConteneursDeGroupe([this] { return maison_; }, [this] { return bundle_; });
  }
  std::string attendu(const std::string& nom = groupe) const {
    return maison_ + "/.local/share/group-containers/" + nom;
  }

  // Declared before maison_ so that maison_'s initializer can already call dossier_.sous.
  test::DossierTemporaire dossier_;
  std::string maison_ = dossier_.sous("maison");
  std::shared_ptr<const Bundle> bundle_;
};

// The mask is restored before any ASSERT can return early, so no failure leaves it changed for
// later tests.
TEST_F(Conteneur, EstCreeEnModePriveAvecLesDossiersQuiManquent) {
  const mode_t masque = ::umask(022);
  const auto conteneur = recherche().conteneur(groupe);
  ::umask(masque);
  ASSERT_EQ(conteneur, attendu());
  EXPECT_EQ(modeDe(*conteneur), 0700u);
  EXPECT_EQ(modeDe(maison_ + "/.local"), 0700u);
  EXPECT_EQ(modeDe(maison_ + "/.local/share"), 0700u);
  EXPECT_EQ(modeDe(maison_ + "/.local/share/group-containers"), 0700u);
  // A second look-up finds the container already made and gives the same path.
  EXPECT_EQ(recherche().conteneur(groupe), attendu());  // found again as it is
}

// A 0777 mask would turn any mkdir mode into 0, so 0700 here cannot come from mkdir's mode
// argument alone.
TEST_F(Conteneur, LeModePriveNeDependPasDuMasque) {
  const mode_t masque = ::umask(0777);
  const auto conteneur = recherche().conteneur(groupe);
  ::umask(masque);
  ASSERT_EQ(conteneur, attendu());
  EXPECT_EQ(modeDe(*conteneur), 0700u);
}

TEST_F(Conteneur, LesDossiersExistantsGardentLeurMode) {
  ASSERT_EQ(::mkdir((maison_ + "/.local").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((maison_ + "/.local/share").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((maison_ + "/.local/share/group-containers").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(attendu().c_str(), 0750), 0);
  ::chmod(attendu().c_str(), 0750);
  EXPECT_EQ(recherche().conteneur(groupe), attendu());
  EXPECT_EQ(modeDe(maison_ + "/.local/share"), 0755u);
  EXPECT_EQ(modeDe(attendu()), 0750u);
}

// A name that only extends an entitled one, a case variant, a bundle with no groups and a null
// bundle all give nothing.
TEST_F(Conteneur, SansDroitAuGroupeIlNYARien) {
  EXPECT_EQ(recherche().conteneur("ABCDE12345.cloud.mirune.bureau.mise-au-point"), std::nullopt);
  EXPECT_EQ(recherche().conteneur("abcde12345.cloud.mirune.bureau"), std::nullopt);
  bundle_ =
      Bundle::ouvrir(test::BundleDeTest(dossier_.sous("Sans.appex")).identifiant("x").ecrire());
  EXPECT_EQ(recherche().conteneur(groupe), std::nullopt);
  bundle_ = nullptr;
  EXPECT_EQ(recherche().conteneur(groupe), std::nullopt);
  EXPECT_FALSE(existe(maison_ + "/.local"));  // nothing created
}

TEST_F(Conteneur, UnNomDeGroupeQuiNeFaitPasUnComposantEstRefuse) {
  const std::vector<std::string> noms = {
      "", ".", "..", "a/b", "/", "../evasion", std::string("a\0b", 3)};
  // The bundle lists every bad name, so each refusal comes from the name itself, not from a
  // missing entitlement.
  bundle_ = Bundle::ouvrir(test::BundleDeTest(dossier_.sous("Tous.appex")).groupes(noms).ecrire());
  ASSERT_NE(bundle_, nullptr);
  for (const std::string& nom : noms) {
    EXPECT_EQ(recherche().conteneur(nom), std::nullopt) << nom;
  }
  EXPECT_FALSE(existe(maison_ + "/.local"));
  EXPECT_FALSE(existe(dossier_.sous("evasion")));
}

// Three things sit where the container goes: a link to a real folder, a dangling link, then a
// plain file.
TEST_F(Conteneur, UnLienOuUnFichierALaPlaceDuConteneurEstRefuse) {
  const std::string ailleurs = dossier_.sous("ailleurs");
  ASSERT_EQ(::mkdir(ailleurs.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dossier_.sous("maison/.local").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dossier_.sous("maison/.local/share").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dossier_.sous("maison/.local/share/group-containers").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(ailleurs.c_str(), attendu().c_str()), 0);
  EXPECT_EQ(recherche().conteneur(groupe), std::nullopt);
  ASSERT_EQ(::symlink(dossier_.sous("absent").c_str(), attendu("autre").c_str()), 0);
  EXPECT_EQ(recherche().conteneur("autre"), std::nullopt);  // dangling: nothing made there
  EXPECT_FALSE(existe(dossier_.sous("absent")));

  ASSERT_EQ(::unlink(attendu().c_str()), 0);
  ASSERT_TRUE(test::ecrireFichier(attendu(), "pas un dossier"));
  EXPECT_EQ(recherche().conteneur(groupe), std::nullopt);
}

TEST_F(Conteneur, UnCheminIntermediaireQuiNEstPasUnDossierEstRefuse) {
  ASSERT_TRUE(test::ecrireFichier(maison_ + "/.local", "fichier"));
  EXPECT_EQ(recherche().conteneur(groupe), std::nullopt);
}

// Nothing, empty, relative and missing homes all fail; the missing one is not created, so folders
// are only made below an existing home.
TEST_F(Conteneur, SansMaisonUtilisableIlNYARien) {
  const std::vector<std::optional<std::string>> maisons = {std::nullopt, "", "relative/maison",
                                                           dossier_.sous("maison-absente")};
  for (const auto& maison : maisons) {
    ConteneursDeGroupe r([maison] { return maison; }, [this] { return bundle_; });
    EXPECT_EQ(r.conteneur(groupe), std::nullopt) << maison.value_or("(aucune)");
  }
  EXPECT_FALSE(existe(dossier_.sous("maison-absente")));
}

// "maison/" and "maison" lead to the same path, without a doubled slash.
TEST_F(Conteneur, UneBarreFinaleDeLaMaisonNeCompteQuUneFois) {
  ConteneursDeGroupe r([this] { return maison_ + "/"; }, [this] { return bundle_; });
  EXPECT_EQ(r.conteneur(groupe), attendu());
}

// Answers "/fixe/" followed by the group, for any group, to tell the replacement apart from the
// default.
class RechercheFixe : public RechercheDeConteneur {
 public:
  std::optional<std::string> conteneur(std::string_view g) override {
    return "/fixe/" + std::string(g);
  }
};

// The Remplacement holds only inside the braces; afterwards the default ConteneursDeGroupe is
// back.
TEST(RechercheDuProcessus, SeRemplacePuisRevient) {
  auto remplacante = std::make_shared<RechercheFixe>();
  {
    const ObjetDuProcessus<RechercheDeConteneur>::Remplacement remplacement(
        rechercheDeConteneurDuProcessus(), remplacante);
    EXPECT_EQ(rechercheDeConteneur(), remplacante);
    EXPECT_EQ(rechercheDeConteneur()->conteneur("g"), "/fixe/g");
  }
  const auto production = rechercheDeConteneur();
  ASSERT_NE(production, nullptr);
  EXPECT_NE(production, remplacante);
  EXPECT_NE(dynamic_cast<ConteneursDeGroupe*>(production.get()), nullptr);
  // The test program's main bundle has no entitlements: no container, nothing touched.
  EXPECT_EQ(production->conteneur(groupe), std::nullopt);
}

}  // namespace
}  // namespace mirune
