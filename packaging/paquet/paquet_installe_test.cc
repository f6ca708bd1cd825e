// The Debian package as installed: unpacked into a throwaway root as dpkg lays it out (the
// CTest fixture "paquet" makes it with scripts/paquet.sh in this build's folder), then the
// whole demo scenario played with the programs from there: the application from
// /usr/lib/mirune/Mirune.app, the terminal Finder from /usr/bin, the extension it starts
// from inside the application. They are the release variant, signed by the package build's
// own authority: the extension accepts the application only through the root compiled
// into it, so badges coming at all prove the release signing end to end.
//
// The extension finds the group container under the account's real home folder: reserved
// for the time of the test, and left as it was found.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "extension/configuration.h"
#include "packaging/enfant.h"
#include "packaging/recit.h"
#include "packaging/reservation_du_conteneur.h"
#include "packaging/scenario.h"
#include "platform/base/bundle.h"
#include "platform/base/systeme.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::demo {
namespace {

using namespace std::chrono_literals;

// The one package the fixture made.
std::optional<std::string> paquetConstruit() {
  std::vector<std::string> trouves;
  std::error_code erreur;
  for (const auto& entree :
       std::filesystem::directory_iterator(MIRUNE_PAQUET_CONSTRUCTION, erreur)) {
    const std::string nom = entree.path().filename().string();
    if (nom.starts_with("mirune_") && nom.ends_with(".deb")) trouves.push_back(entree.path());
  }
  if (trouves.size() != 1) return std::nullopt;
  return trouves.front();
}

// `dpkg -x`: the package's files where dpkg would put them, under `racine`.
bool deballer(const std::string& paquet, const std::string& racine) {
  LancementDEnfant lancement;
  lancement.arguments = {"/usr/bin/dpkg", "-x", paquet, racine};
  auto lance = Enfant::lancer(std::move(lancement));
  if (!std::holds_alternative<std::unique_ptr<Enfant>>(lance)) return false;
  auto& enfant = *std::get<std::unique_ptr<Enfant>>(lance);
  if (!enfant.attendreLaFin(std::chrono::steady_clock::now() + 60s)) return false;
  const std::optional<int> statut = enfant.statut();
  return statut && WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0;
}

TEST(PaquetInstalle, LesPastillesViennentAvecLaSignatureDeProduction) {
  const std::optional<std::string> paquet = paquetConstruit();
  ASSERT_TRUE(paquet) << "no single mirune_*.deb in " << MIRUNE_PAQUET_CONSTRUCTION
                      << " (made by scripts/paquet.sh)";
  if (const auto obstacle = obstacleSurCetteMachine()) GTEST_SKIP() << *obstacle;
  const std::optional<std::string> maison = dossierDeDepart();
  if (!maison || ::access(maison->c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no writable home folder in the user database: the extension can have no "
                    "group container here (give the user a home: useradd -m)";
  }

  test::DossierTemporaire dossier;
  ASSERT_FALSE(dossier.chemin().empty());
  const std::string racine = dossier.sous("racine");
  std::filesystem::create_directories(racine);
  std::filesystem::create_directories(dossier.sous("travail"));
  ASSERT_TRUE(deballer(*paquet, racine)) << *paquet;

  const std::string application = racine + "/usr/lib/mirune/Mirune.app";
  const auto appex = Bundle::ouvrir(application + "/Contents/PlugIns/MiruneFinder.appex");
  const auto configuration =
      Configuration::depuisIdentifiant(appex ? appex->identifiant().value_or("") : "");
  ASSERT_TRUE(configuration) << "no extension in " << application;
  ASSERT_FALSE(configuration->miseAuPoint) << "the package carries the debug variant";

  auto reservee = ReservationDuConteneur::reserver(configuration->groupe, 240s);
  if (auto* raison = std::get_if<std::string>(&reservee)) FAIL() << *raison;
  auto& reservation = *std::get<std::unique_ptr<ReservationDuConteneur>>(reservee);

  RecitEnMemoire recit;
  {
    ReglagesDuScenario reglages;
    reglages.application = application;
    reglages.finderTerminal = racine + "/usr/bin/finder-terminal";
    reglages.conteneur = reservation.chemin();
    reglages.dossierDeTravail = dossier.sous("travail");
    Scenario scenario(reglages, recit);
    EXPECT_TRUE(scenario.jouer()) << recit.texte() << recit.diagnostics();
    const std::vector<std::string> restes = scenario.arreterTout();
    EXPECT_TRUE(restes.empty()) << restes.front();
  }
  EXPECT_TRUE(reservation.rendre().empty());
}

}  // namespace
}  // namespace mirune::demo
