// The extension reaching its application in the harder cases: a home folder whose container
// puts the socket's path beyond what a Linux socket address holds, and an application too
// busy to take the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "extension/banc_de_l_extension_test.h"
#include "extension/coeur.h"
#include "extension/environnement_de_test.h"
#include "extension/finder_sync.h"
#include "testsupport/application_factice.h"
#include "testsupport/ecoute_debordee.h"
#include "testsupport/horloge_factice.h"
#include "testsupport/signature_factice.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

const std::string relie = EtatDuLien::relie().phrase();
const std::string occupee = EtatDuLien::occupee().phrase();

class Joindre : public ::testing::Test {
 protected:
  // The first attempt is the one the tests look at: the clock stands still, so no other
  // follows. A full backlog is waited for in real time, the kernel's: a short while.
  const test::RetouchesEnPlace retouches{
      FinderSync::Coeur::retouches(),
      std::make_shared<const FinderSync::Coeur::Retouches>(FinderSync::Coeur::Retouches{
          .lien = [](Lien::Reglages& reglages) { reglages.delaiEnvoi = 20ms; },
          .horloge = std::make_shared<test::HorlogeFactice>(),
      })};

  bool aucuneErreur() const {
    for (const Entree& entree : env.journal->entrees()) {
      if (entree.niveau == Niveau::erreur) return false;
    }
    return true;
  }

  test::EnvironnementDeTest env;
  test::ServiceInstalle service{std::make_shared<test::SignatureFactice>()};
};

TEST_F(Joindre, UneMaisonAuCheminLongEstReliee) {
  env.maisonChoisie = env.dossier.profond(120);
  env.configurer();
  env.ecrireRacines({});
  test::ApplicationFactice application(env.conteneur());
  application.repondreAutomatiquement(
      [](const test::RequeteRecue&) { return std::optional<std::string>("{}"); });
  ASSERT_TRUE(application.ecouter());

  FinderSync extension;
  EXPECT_TRUE(env.journal->attendre(
      [](const Entree& e) { return e.niveau == Niveau::defaut && e.phrase == relie; }));
  EXPECT_TRUE(aucuneErreur());
}

// Busy is no fault: its sentence is logged once, at the default level, and the extension
// keeps trying.
TEST_F(Joindre, UneApplicationDebordeeEstOccupeeSansPhraseDErreur) {
  env.configurer();
  env.ecrireRacines({});
  test::EcouteDebordee debordee(env.conteneur());
  ASSERT_TRUE(debordee.pleine());

  FinderSync extension;
  EXPECT_TRUE(env.journal->attendre(
      [](const Entree& e) { return e.niveau == Niveau::defaut && e.phrase == occupee; }));
  EXPECT_TRUE(aucuneErreur());
}

}  // namespace
}  // namespace mirune
