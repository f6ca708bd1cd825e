// The gateway with the real extension executable, started by lanceurDuBundle from a bundle
// laid out as installed (<application>/Contents/PlugIns/MiruneFinder.appex). The bundle
// is not entitled to the group: the extension starts without container (watched folders:
// the home folder and "/Volumes"; no link), which is enough for the channel: effects
// brought to the main loop, a menu within the bound, the end of the process seen, a new
// one started, and the process ended with the gateway.
#include "hosts/commun/extension_du_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "hosts/commun/boucle_de_test.h"
#include "hosts/commun/passerelle.h"
#include "platform/base/systeme.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/variable_temporaire.h"

namespace mirune::hote {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// MIRUNE_APPLICATION set (or removed, for null) for the time of a test.
struct VariableDeLApplication : test::VariableTemporaire {
  explicit VariableDeLApplication(const char* valeur)
      : VariableTemporaire(variableDeLApplication, valeur) {}
};

TEST(EmplacementsDeLApplication, LaVariableSeuleSinonLUtilisateurPuisTous) {
  {
    VariableDeLApplication variable("/opt/Mirune.app");
    EXPECT_THAT(emplacementsDeLApplication(), ElementsAre("/opt/Mirune.app"));
    EXPECT_FALSE(extensionInstallee());
  }
  VariableDeLApplication aucune(nullptr);
  const auto maison = dossierDeDepart();
  ASSERT_TRUE(maison);
  EXPECT_THAT(emplacementsDeLApplication(),
              ElementsAre(*maison + "/.local/share/mirune/Mirune.app", applicationPourTous));
}

class ExtensionDuBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BundleDeTest b(dossier_.sous("Mirune.app/Contents/PlugIns/MiruneFinder.appex"));
    b.identifiant("cloud.mirune.bureau.finder")
        .version("1.4.2")
        .executable("MiruneFinder")
        .classePrincipale("FinderSync");
    test::ecrireBundleDeLExtension(b, MIRUNE_PASTILLES, MIRUNE_EXTENSION);
  }

  std::shared_ptr<Passerelle> creer() {
    Passerelle::Rappels rappels;
    rappels.dire = [this](const std::string& phrase) { phrases_.push_back(phrase); };
    Passerelle::Reglages reglages;
    reglages.attenteDuMenu = 20s;  // wide: sanitizer builds start slowly
    return Passerelle::creer(boucle_, lanceurDuBundle(), std::move(rappels), reglages);
  }

  test::DossierTemporaire dossier_;
  BoucleDeTest boucle_;
  std::vector<std::string> phrases_;
};

TEST_F(ExtensionDuBundleTest, LExtensionDuBundleRepondEtFinitAvecLaPasserelle) {
  VariableDeLApplication variable(dossier_.sous("Mirune.app").c_str());
  const auto maison = dossierDeDepart();
  ASSERT_TRUE(maison);
  auto passerelle = creer();
  passerelle->demarrer();
  ASSERT_TRUE(passerelle->enMarche());
  ASSERT_TRUE(boucle_.tournerJusqua([&] {
    return passerelle->pidDeLExtension() && passerelle->etat().surveille(*maison);
  })) << ::testing::PrintToString(phrases_);
  EXPECT_THAT(phrases_, ElementsAre(HasSubstr("lancée")));

  // Outside every synced root (there are none without container): only sending.
  const auto menu = passerelle->menuDeSelection({*maison + "/x"});
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->articles.size(), 1u);
  EXPECT_EQ(menu->articles[0].titre, "Envoyer avec Mirune…");
  EXPECT_FALSE(passerelle->menuDeSelection({"/ailleurs/x"}));

  // Killed: its end is seen, and another is started after the first delay.
  const auto premier = static_cast<pid_t>(*passerelle->pidDeLExtension());
  ASSERT_EQ(::kill(premier, SIGKILL), 0);
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return !passerelle->enMarche(); }));
  EXPECT_THAT(phrases_.back(), HasSubstr("signal 9"));
  EXPECT_FALSE(passerelle->etat().surveille(*maison));
  boucle_.avancer();
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return passerelle->pidDeLExtension().has_value(); }));
  const auto second = static_cast<pid_t>(*passerelle->pidDeLExtension());
  EXPECT_NE(second, premier);

  // The gateway gone, the process has ended and been reaped.
  passerelle.reset();
  EXPECT_EQ(::kill(second, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(ExtensionDuBundleTest, SansBundleIlDitOuIlACherche) {
  VariableDeLApplication variable(dossier_.sous("Absente.app").c_str());
  auto passerelle = creer();
  passerelle->demarrer();
  EXPECT_FALSE(passerelle->enMarche());
  EXPECT_THAT(phrases_, ElementsAre(HasSubstr(dossier_.sous("Absente.app"))));
}

}  // namespace
}  // namespace mirune::hote
