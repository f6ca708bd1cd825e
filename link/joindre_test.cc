// The link reaching the application in the harder cases: a socket whose path is longer
// than a Linux socket address holds, an application too busy to take the connection, a
// signal during connect().
#include <cerrno>
#include <string>

#include "link/banc_du_lien_test.h"
#include "testsupport/ecoute_debordee.h"
#include "testsupport/pair_de_test.h"

namespace mirune {
namespace {

using test::etat;
using test::relie;

using JoindreTest = test::BancDuLien;

// A container under a long home folder (the socket's path is over 200 bytes).
TEST_F(JoindreTest, UnConteneurAuCheminLongEstRelie) {
  auto r = reglages();
  r.dossier = dossier.profond(200);
  application = std::make_unique<test::ApplicationFactice>(r.dossier);
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer(r);
  ASSERT_TRUE(relies());
  EXPECT_EQ(temoin->etats(), std::vector<std::string>{relie});
}

// An application whose backlog is full: connect() waits for the send time-out and gives
// EAGAIN, with the same descriptor hygiene as any failure.
TEST(Connecter, UneFileDAttentePleineDonneEAGAINApresLeDelaiDEnvoi) {
  test::DossierTemporaire dossier;
  for (const std::string& dans : {dossier.chemin(), dossier.profond(200)}) {
    test::EcouteDebordee debordee(dans);
    ASSERT_TRUE(debordee.pleine()) << dans;
    const auto prise = Lien::connecter(dans, "finder.sock", 0.1);
    ASSERT_TRUE(std::holds_alternative<Lien::ErreurPrise>(prise)) << dans;
    EXPECT_EQ(std::get<Lien::ErreurPrise>(prise), Lien::ErreurPrise::systeme(EAGAIN)) << dans;
  }
}

// The busy application is reported once, as busy rather than broken, and the attempts go
// on: once it takes connections again, the link is made.
TEST_F(JoindreTest, UneApplicationDebordeeEstOccupeeEtLesEssaisContinuent) {
  auto debordee = std::make_unique<test::EcouteDebordee>(dossier.chemin());
  ASSERT_TRUE(debordee->pleine());
  const auto lien = lancer();
  const std::string occupee = etat(EtatDuLien::occupee());
  ASSERT_TRUE(temoin->attendre(occupee));
  // The application's new socket takes the name; connections to the old one keep failing
  // until it goes.
  ASSERT_TRUE(application->ecouter());
  debordee.reset();
  ASSERT_TRUE(relies());
  EXPECT_EQ(temoin->etats(), (std::vector<std::string>{occupee, relie}));
}

// The listening test program, started in such a container, is reached and named.
TEST(JoindreUnPair, DansUnConteneurAuCheminLong) {
  test::DossierTemporaire dossier;
  const std::string conteneur = dossier.profond(200);
  const auto pair =
      test::PairDeTest::lancer(test::cheminDuPairDeTest(), conteneur + "/finder.sock");
  ASSERT_NE(pair, nullptr);
  const auto prise = Lien::connecter(conteneur, "finder.sock");
  ASSERT_TRUE(std::holds_alternative<Descripteur>(prise));
  const auto jeton = Lien::jetonDAudit(std::get<Descripteur>(prise).get());
  ASSERT_TRUE(jeton.has_value());
}

}  // namespace
}  // namespace mirune
