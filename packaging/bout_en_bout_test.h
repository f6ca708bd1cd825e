// BoutEnBout: the fixture of the end-to-end tests, which run the three real processes from
// a copy of this build's bundles: the application, the terminal Finder, and the extension's
// process it starts from the bundle inside the application. Whatever happens, nothing may
// be left: no process running from the bundle, no Finder or extension, no unreaped child,
// no program listening on the container's socket.
//
// The extension finds the group container under the home folder of the user database,
// and nowhere else: these tests use the account's real one, reserved for the time of each
// test (packaging/reservation_du_conteneur.h), and leave it as they found it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

inline std::string lignes(const std::vector<std::string>& textes) {
  std::string tout;
  for (const std::string& texte : textes) tout += texte + "\n";
  return tout;
}

class BoutEnBout : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto appex = Bundle::ouvrir(construite_ + "/Contents/PlugIns/MiruneFinder.appex");
    const auto configuration =
        Configuration::depuisIdentifiant(appex ? appex->identifiant().value_or("") : "");
    ASSERT_TRUE(configuration) << "no built bundles in " << MIRUNE_BUNDLES;
    miseAuPoint_ = configuration->miseAuPoint;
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
    auto reservee =
        ReservationDuConteneur::reserver(configuration->groupe, std::chrono::seconds(240));
    if (auto* raison = std::get_if<std::string>(&reservee)) FAIL() << *raison;
    reservation_ = std::move(std::get<std::unique_ptr<ReservationDuConteneur>>(reservee));

    const std::string application = dossier_.sous("Applications/Mirune.app");
    std::filesystem::create_directories(dossier_.sous("Applications"));
    std::filesystem::create_directories(dossier_.sous("travail"));
    const auto raison = copierLeBundle(construite_, application);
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

  const std::string construite_ = std::string(MIRUNE_BUNDLES) + "/Mirune.app";
  bool miseAuPoint_ = true;  // the bundles' variant: the debug one, signed ad hoc
  test::DossierTemporaire dossier_;
  RecitEnMemoire recit_;
  std::unique_ptr<ReservationDuConteneur> reservation_;
  std::unique_ptr<Scenario> scenario_;
};

}  // namespace mirune::demo
