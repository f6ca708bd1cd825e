// End to end, with the three real processes run from a copy of this build's bundles: the
// application, the terminal Finder, and the extension's process it starts from the bundle
// inside the application. The whole demo scenario (badges, a push, the application quitting
// and the link cut, the menu, a gesture that opens the application, badges back); then
// each of the three processes killed mid-way. Whatever happens, nothing may be left: no
// process running from the bundle, no Finder or extension, no unreaped child, no program
// listening on the container's socket.
//
// The extension finds the group container under the home folder of the user database,
// and nowhere else: these tests use the account's real one, reserved for the time of each
// test (packaging/reservation_du_conteneur.h), and leave it as they found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "extension/configuration.h"
#include "packaging/installation.h"
#include "packaging/recit.h"
#include "packaging/reservation_du_conteneur.h"
#include "packaging/scenario.h"
#include "platform/base/bundle.h"
#include "platform/base/systeme.h"
#include "platform/signature/politique_de_confiance.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::demo {
namespace {

using namespace std::chrono_literals;

std::string lignes(const std::vector<std::string>& textes) {
  std::string tout;
  for (const std::string& texte : textes) tout += texte + "\n";
  return tout;
}

class BoutEnBout : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string construite = std::string(MIRUNE_BUNDLES) + "/Mirune.app";
    const auto appex = Bundle::ouvrir(construite + "/Contents/PlugIns/MiruneFinder.appex");
    const auto configuration =
        Configuration::depuisIdentifiant(appex ? appex->identifiant().value_or("") : "");
    ASSERT_TRUE(configuration) << "no built bundles in " << MIRUNE_BUNDLES;
    if (!configuration->miseAuPoint && PolitiqueDeConfiance::compilee().nombreDeRacines() == 0) {
      GTEST_SKIP()
          << "signed with a certificate, but this build trusts no root: the "
             "extension refuses its application by design (configure MIRUNE_RACINES_DE_CONFIANCE)";
    }
    if (const auto obstacle = obstacleSurCetteMachine()) GTEST_SKIP() << *obstacle;
    const std::optional<std::string> maison = dossierDeDepart();
    if (!maison || ::access(maison->c_str(), W_OK) != 0) {
      GTEST_SKIP() << "no writable home folder in the user database: the extension can have no "
                      "group container here (give the user a home: useradd -m)";
    }
    // Another build's tests or the demo may hold the container for a while.
    auto reservee = ReservationDuConteneur::reserver(configuration->groupe, 240s);
    if (auto* raison = std::get_if<std::string>(&reservee)) FAIL() << *raison;
    reservation_ = std::move(std::get<std::unique_ptr<ReservationDuConteneur>>(reservee));

    const std::string application = dossier_.sous("Applications/Mirune.app");
    std::filesystem::create_directories(dossier_.sous("Applications"));
    std::filesystem::create_directories(dossier_.sous("travail"));
    const auto raison = copierLeBundle(construite, application);
    ASSERT_FALSE(raison) << *raison;

    ReglagesDuScenario reglages;
    reglages.application = application;
    reglages.finderTerminal = MIRUNE_FINDER_TERMINAL;
    reglages.conteneur = reservation_->chemin();
    reglages.dossierDeTravail = dossier_.sous("travail");
    scenario_ = std::make_unique<Scenario>(reglages, recit_);
  }

  void TearDown() override {
    if (scenario_) {
      const std::vector<std::string> restes = scenario_->arreterTout();
      EXPECT_TRUE(restes.empty()) << lignes(restes) << recit_.texte();
      scenario_.reset();
    }
    if (reservation_) {
      const std::string prise = reservation_->chemin() + "/finder.sock";
      const bool cree = reservation_->cree();
      const std::vector<std::string> problemes = reservation_->rendre();
      EXPECT_TRUE(problemes.empty()) << lignes(problemes);
      EXPECT_FALSE(programmeALEcoute(prise));
      struct stat etat {};
      if (cree) {
        EXPECT_NE(::lstat(reservation_->chemin().c_str(), &etat), 0);
      }
    }
    // A sanitizer's report in the Finder's or the extension's error output.
    EXPECT_EQ(recit_.diagnostics().find("Sanitizer"), std::string::npos) << recit_.diagnostics();
  }

  bool jusquAuxPastilles() {
    return scenario_->preparerLeDossier() && scenario_->demarrerLApplication() &&
           scenario_->demarrerLeFinder() && scenario_->listerLeDossier();
  }

  test::DossierTemporaire dossier_;
  RecitEnMemoire recit_;
  std::unique_ptr<ReservationDuConteneur> reservation_;
  std::unique_ptr<Scenario> scenario_;
};

TEST_F(BoutEnBout, LaDemonstrationEntiere) { EXPECT_TRUE(scenario_->jouer()) << recit_.texte(); }

TEST_F(BoutEnBout, LeFinderTueLExtensionFinitSeule) {
  ASSERT_TRUE(jusquAuxPastilles()) << recit_.texte();
  ASSERT_EQ(::kill(scenario_->pidDuFinder(), SIGKILL), 0);
  // Its host gone, the extension sees its channel close and exits, cleanly; orphaned, it
  // came to this process, which reaps it.
  std::optional<int> statut;
  EXPECT_TRUE(scenario_->attendreLaFinDeLExtension(statut)) << recit_.texte();
  ASSERT_TRUE(statut) << recit_.texte();
  EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0) << *statut;
}

TEST_F(BoutEnBout, LExtensionTueeLeFinderLeDitEtSArrete) {
  ASSERT_TRUE(jusquAuxPastilles()) << recit_.texte();
  ASSERT_EQ(::kill(scenario_->pidDeLExtension(), SIGKILL), 0);
  EXPECT_TRUE(scenario_->attendreLaFinInattendueDeLExtension(SIGKILL)) << recit_.texte();
}

TEST_F(BoutEnBout, LApplicationTueeLeLienSeCoupeEtLesPastillesSEffacent) {
  ASSERT_TRUE(jusquAuxPastilles()) << recit_.texte();
  ASSERT_EQ(::kill(scenario_->pidDeLApplication(), SIGKILL), 0);
  EXPECT_TRUE(scenario_->attendreLaCoupure()) << recit_.texte();
  // Its socket file stays behind, with nobody listening: the run removes it.
}

}  // namespace
}  // namespace mirune::demo
