// The package upgraded and removed while the application and a file manager run: version
// N installed by dpkg into a throwaway root, the application started from it on a synced
// folder, the terminal Finder from it with that folder listed and badged; then version
// N+1 installed over it, or the package removed; each time with the file managers' packages
// of the same build, installed, upgraded and removed with it. N+1 is another build either signed by
// the same release certificate, or with its own throwaway authority (its extension then
// accepts only its own application, and N's only N's).
//
// The machine has no systemd user manager: where the maintainer scripts would stop and
// start each user's service (prerm and postinst, through deb-systemd-invoke, which they
// skip in a throwaway root), the test stops the application, and the next gesture's
// launch by the extension starts the new one. Everything else is the package's own: its
// files put in place by dpkg, its host seeing its extension's bundle replaced or removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extension/configuration.h"
#include "packaging/enfant.h"
#include "packaging/installation.h"
#include "packaging/recit.h"
#include "packaging/reservation_du_conteneur.h"
#include "packaging/scenario.h"
#include "platform/base/bundle.h"
#include "platform/base/systeme.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::demo {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

const std::string versions = MIRUNE_PAQUET_VERSIONS;
const std::string bundleInstalle = "/usr/lib/mirune/Mirune.app";
const std::string extensionInstallee = bundleInstalle + "/Contents/PlugIns/MiruneFinder.appex";

// dpkg on the throwaway root, its maintainer scripts run from the system (DPKG_ROOT set).
bool dpkg(const std::string& racine, std::vector<std::string> arguments, std::string& sortie) {
  LancementDEnfant lancement;
  lancement.arguments = {"/usr/bin/dpkg", "--root=" + racine, "--force-depends",
                         "--force-script-chrootless"};
  lancement.arguments.insert(lancement.arguments.end(), arguments.begin(), arguments.end());
  lancement.surSortie = [&sortie](std::string ligne) { sortie += ligne + "\n"; };
  lancement.surErreur = [&sortie](std::string ligne) { sortie += ligne + "\n"; };
  auto lance = Enfant::lancer(std::move(lancement));
  if (!std::holds_alternative<std::unique_ptr<Enfant>>(lance)) return false;
  auto& enfant = *std::get<std::unique_ptr<Enfant>>(lance);
  if (!enfant.attendreLaFin(Horloge::now() + 120s)) return false;
  const std::optional<int> statut = enfant.statut();
  return statut && WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0;
}

// The prefix of the two packages, N and N+1: "jetable" or "certificat".
class PaquetMisAJour : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg installs into a throwaway root only as root";
    if (const auto obstacle = obstacleSurCetteMachine()) GTEST_SKIP() << *obstacle;
    const std::optional<std::string> maison = dossierDeDepart();
    if (!maison || ::access(maison->c_str(), W_OK) != 0) {
      GTEST_SKIP() << "no writable home folder in the user database: the extension can have "
                      "no group container here";
    }
    for (const std::string& paquet : {GetParam() + "-1", GetParam() + "-2"}) {
      ASSERT_TRUE(std::filesystem::exists(versions + "/" + paquet + ".deb"))
          << versions << "/" << paquet << ".deb missing (made by versions_successives.sh)";
      ASSERT_THAT(compagnons(paquet), testing::IsSupersetOf({"nautilus", "nemo", "caja"}))
          << "the file managers' packages of " << paquet << ".deb missing";
    }
    ASSERT_FALSE(dossier_.chemin().empty());
    racine_ = dossier_.sous("systeme");
    for (const char* sous : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log",
                             "var/lib/systemd", "etc/systemd/user", "usr/share/icons/hicolor"}) {
      std::filesystem::create_directories(racine_ + "/" + sous);
    }
    ASSERT_TRUE(test::ecrireFichier(racine_ + "/var/lib/dpkg/status", ""));
    std::filesystem::create_directories(dossier_.sous("travail"));
  }

  // mirune's package "<nom>.deb" and the file managers' of its build ("<nom>-<gestionnaire>.deb").
  void installer(const std::string& nom) {
    std::vector<std::string> arguments = {"-i", versions + "/" + nom + ".deb"};
    for (const std::string& gestionnaire : compagnons(nom)) {
      arguments.push_back(versions + "/" + nom + "-" + gestionnaire + ".deb");
    }
    std::string sortie;
    ASSERT_TRUE(dpkg(racine_, arguments, sortie)) << sortie;
  }

  // The file managers whose package lies beside mirune's "<nom>.deb".
  static std::vector<std::string> compagnons(const std::string& nom) {
    std::vector<std::string> gestionnaires;
    std::error_code erreur;
    for (const auto& entree : std::filesystem::directory_iterator(versions, erreur)) {
      const std::string fichier = entree.path().filename().string();
      if (fichier.starts_with(nom + "-") && fichier.ends_with(".deb")) {
        gestionnaires.push_back(fichier.substr(nom.size() + 1, fichier.size() - nom.size() - 5));
      }
    }
    return gestionnaires;
  }

  // The group container of the package's identity, reserved for the test.
  void reserver() {
    const auto appex = Bundle::ouvrir(racine_ + extensionInstallee);
    const auto configuration =
        Configuration::depuisIdentifiant(appex ? appex->identifiant().value_or("") : "");
    ASSERT_TRUE(configuration) << "no extension in " << racine_ << bundleInstalle;
    auto reservee = ReservationDuConteneur::reserver(configuration->groupe, 240s);
    if (auto* raison = std::get_if<std::string>(&reservee)) FAIL() << *raison;
    reservation_ = std::move(std::get<std::unique_ptr<ReservationDuConteneur>>(reservee));
  }

  // The application and the terminal Finder from the installed package, the folder listed
  // with its badges; then the application stopped, as prerm has each user's manager do.
  static bool demarrerPuisArreterLApplication(Scenario& scenario) {
    return scenario.preparerLeDossier() && scenario.demarrerLApplication() &&
           scenario.demarrerLeFinder() && scenario.listerLeDossier() &&
           scenario.quitterLApplication();
  }

  // N installed, the application and the Finder started from it, then the application
  // stopped as prerm has it; `avant` (if any) then, before N+1 is unpacked over N; `apres`
  // once the host has ended the old extension, by the end of which every badge must be back,
  // within 10 s of the upgrade's end; then everything ends cleanly.
  void mettreAJour(const std::function<bool(Scenario&)>& avant,
                   const std::function<bool(Scenario&)>& apres) {
    installer(GetParam() + "-1");
    reserver();
    ASSERT_TRUE(reservation_);
    RecitEnMemoire recit;
    Scenario scenario(reglages(), recit);
    ASSERT_TRUE(demarrerPuisArreterLApplication(scenario)) << recit.texte() << recit.diagnostics();
    if (avant) {
      ASSERT_TRUE(avant(scenario)) << recit.texte() << recit.diagnostics();
    }

    installer(GetParam() + "-2");
    const auto finDeLaMiseAJour = Horloge::now();
    std::optional<int> statut;
    ASSERT_TRUE(scenario.attendreLaFinDeLExtension(statut)) << recit.texte();
    EXPECT_TRUE(apres(scenario)) << recit.texte() << recit.diagnostics();
    EXPECT_LT(Horloge::now() - finDeLaMiseAJour, 10s) << recit.texte();
    EXPECT_TRUE(scenario.terminer()) << recit.texte() << recit.diagnostics();
    const std::vector<std::string> restes = scenario.arreterTout();
    EXPECT_TRUE(restes.empty()) << restes.front();
  }

  ReglagesDuScenario reglages() const {
    ReglagesDuScenario reglages;
    reglages.application = racine_ + bundleInstalle;
    reglages.finderTerminal = racine_ + "/usr/bin/finder-terminal";
    reglages.conteneur = reservation_->chemin();
    reglages.dossierDeTravail = dossier_.sous("travail");
    return reglages;
  }

  void TearDown() override {
    if (reservation_) {
      EXPECT_TRUE(reservation_->rendre().empty());
    }
  }

  test::DossierTemporaire dossier_;
  std::string racine_;
  std::unique_ptr<ReservationDuConteneur> reservation_;
};

TEST_P(PaquetMisAJour, LesPastillesReviennentEtUnGestePasseSansRienFaire) {
  // A gesture once the host has ended the old extension by itself (its bundle was
  // replaced): the new extension opens the new application, which gets it; every badge
  // comes back.
  mettreAJour(nullptr, [](Scenario& scenario) {
    return scenario.ouvrirLApplicationParUnGeste() && scenario.retrouverLesPastilles();
  });
}

// A gesture between prerm and the unpacking: the extension of N opens the application of N,
// outside any service manager, and it gets the gesture. Once its program is replaced, that
// application ends by itself (the extension of N+1 would refuse it, and nothing else stops
// it); the application of N+1 starts, as postinst has each user's manager do, and every
// badge is back within 10 s of the upgrade's end.
TEST_P(PaquetMisAJour, UnGesteAvantLeDepaquetageNeRetardePasLesPastilles) {
  mettreAJour([](Scenario& scenario) { return scenario.ouvrirLApplicationParUnGeste(); },
              [](Scenario& scenario) { return scenario.remplacerLApplication(); });
}

TEST_P(PaquetMisAJour, EnleverLePaquetArreteLExtensionEtLaisseLesFichiersDeLUtilisateur) {
  installer(GetParam() + "-2");
  reserver();
  ASSERT_TRUE(reservation_);
  RecitEnMemoire recit;
  {
    Scenario scenario(reglages(), recit);
    ASSERT_TRUE(demarrerPuisArreterLApplication(scenario)) << recit.texte() << recit.diagnostics();
    const std::string racines = reservation_->chemin() + "/racines.json";
    ASSERT_TRUE(std::filesystem::exists(racines));

    // As apt removes them: the packages that depend on mirune with it.
    std::vector<std::string> arguments = {"--remove", "mirune"};
    for (const std::string& gestionnaire : compagnons(GetParam() + "-2")) {
      arguments.push_back("mirune-" + gestionnaire);
      EXPECT_TRUE(std::filesystem::exists(racine_ + "/usr/share/doc/mirune-" + gestionnaire));
    }
    std::string sortie;
    ASSERT_TRUE(dpkg(racine_, arguments, sortie)) << sortie;
    for (const std::string& gestionnaire : compagnons(GetParam() + "-2")) {
      EXPECT_FALSE(std::filesystem::exists(racine_ + "/usr/share/doc/mirune-" + gestionnaire));
    }
    std::optional<int> statut;
    EXPECT_TRUE(scenario.attendreLaFinDeLExtension(statut)) << recit.texte();
    EXPECT_TRUE(processusLancesDepuis(racine_ + bundleInstalle).empty());
    EXPECT_FALSE(std::filesystem::exists(racine_ + bundleInstalle));
    EXPECT_TRUE(std::filesystem::exists(racines)) << "the user's roots file was removed";
    EXPECT_TRUE(std::filesystem::exists(racine_ + "/etc/xdg/autostart/mirune.desktop"))
        << "removal took a conffile";
    const std::vector<std::string> restes = scenario.arreterTout();
    EXPECT_TRUE(restes.empty()) << restes.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Signatures, PaquetMisAJour, testing::Values("jetable", "certificat"));

}  // namespace
}  // namespace mirune::demo
