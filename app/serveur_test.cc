/*
 * Runs a real Serveur on a socket in a temporary folder and talks to it through test clients. The
 * tests check that a request without an answer writes nothing, that connections over the limit are
 * closed, that a client that stops reading is cut without holding up the others, and that
 * `diffuser` after `arreter` does nothing. The fixture's `demarrer` opens the listening socket and
 * starts a server whose handler answers only `etat`, with one root of a chosen length.
 */
#include "app/serveur.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/client_de_test.h"
#include "app/lignes.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

// A server whose handler answers `etat` with roots as long as the test likes, and
// nothing to every other request.
class ServeurReel : public ::testing::Test {
 protected:
  std::unique_ptr<Serveur> demarrer(Serveur::Reglages reglages, std::size_t longueur = 1) {
    auto prise = PriseDEcoute::ouvrir(dossier_.chemin());
    if (!std::holds_alternative<PriseDEcoute>(prise)) {
      ADD_FAILURE() << std::get<ErreurDEcoute>(prise).phrase();
      return nullptr;
    }
    // A longueur of 100000 gives a 100001-byte root, so each answer is about 100 KB.
    const std::string racine = "/" + std::string(longueur, 'r');
    auto serveur = Serveur::demarrer(
        std::move(std::get<PriseDEcoute>(prise)),
        [racine](const Demande& demande) -> std::optional<Reponse> {
          if (demande.cas() != Demande::Cas::etat) return std::nullopt;
          Reponse reponse;
          reponse.racines = std::vector<std::string>{racine};
          return reponse;
        },
        reglages);
    if (!std::holds_alternative<std::unique_ptr<Serveur>>(serveur)) {
      ADD_FAILURE() << "démarrage";
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Serveur>>(serveur));
  }

  test::DossierTemporaire dossier_;
  // The path the clients connect to, in the same folder. dossier_ is declared first, so it is
  // built before this member uses it.
  const std::string prise_ = dossier_.sous("finder.sock");
};

TEST_F(ServeurReel, SansReponseDuTraiteurRienNEstEcrit) {
  const auto serveur = demarrer({});
  ASSERT_TRUE(serveur);
  test::ClientDeTest client(prise_);
  // The handler gives nothing for pastilles, so the first answer read must carry id 2. Any line
  // written for id 1 would arrive before it.
  ASSERT_TRUE(client.ecrire(*Demande::pastilles({"/a"}).ligne(1)));
  ASSERT_TRUE(client.ecrire(*Demande::etat().ligne(2)));
  const auto reponse = client.reponse();
  ASSERT_TRUE(reponse);
  EXPECT_EQ(reponse->id, 2u);
}

TEST_F(ServeurReel, AuDelaDuMaximumLesConnexionsSontFermees) {
  const auto serveur = demarrer({.connexionsMax = 2});
  ASSERT_TRUE(serveur);
  test::ClientDeTest un(prise_);
  test::ClientDeTest deux(prise_);
  // Waiting for an answer on each makes sure both readers exist and are counted.
  ASSERT_TRUE(un.demander(Demande::etat(), 1));
  ASSERT_TRUE(deux.demander(Demande::etat(), 1));
  EXPECT_EQ(serveur->connexions(), 2u);

  test::ClientDeTest trois(prise_);
  // The kernel accepts the third connection, but the server closes it at once because two are
  // open.
  EXPECT_TRUE(trois.attendreFin());
  // Once one has gone (and seen the application close its end), there is room again.
  ASSERT_EQ(::shutdown(un.descripteur(), SHUT_WR), 0);
  ASSERT_TRUE(un.attendreFin());
  test::ClientDeTest quatre(prise_);
  EXPECT_TRUE(quatre.demander(Demande::etat(), 1));
}

TEST_F(ServeurReel, UnClientQuiNeLitPlusEstCoupeSansGenerLesAutres) {
  // Answers of 100 KB: a few fill the socket's buffers.
  const auto serveur = demarrer({.delaiEnvoi = 200ms}, 100000);
  ASSERT_TRUE(serveur);
  test::ClientDeTest muet(prise_);
  test::ClientDeTest attentif(prise_);
  ASSERT_TRUE(muet.valide() && attentif.valide());
  for (std::uint64_t id = 1; id <= 40; ++id) {
    // muet never reads. Its writes may start failing once the buffers fill, and the loop then
    // stops.
    if (!muet.ecrire(*Demande::etat().ligne(id))) break;
  }
  // Pushes too: they queue behind the stuck answers.
  serveur->diffuser(*ligneDePoussee(2, {"/r"}, true));
  EXPECT_TRUE(attentif.demander(Demande::etat(), 1));
  // The 200 ms send timeout should cut muet long before this 20 s limit.
  EXPECT_TRUE(muet.attendreCoupureSansLire(20s));
  // A second answer after the cut shows attentif is still served.
  EXPECT_TRUE(attentif.demander(Demande::etat(), 2));
}

TEST_F(ServeurReel, DiffuserApresLArretNeFaitRien) {
  const auto serveur = demarrer({});
  ASSERT_TRUE(serveur);
  test::ClientDeTest client(prise_);
  ASSERT_TRUE(client.demander(Demande::etat(), 1));
  serveur->arreter();
  EXPECT_TRUE(client.attendreFin());
  // The connection list is empty after arreter, so nothing is queued. The second arreter below
  // checks that stopping twice is harmless.
  serveur->diffuser(*ligneDePoussee(2, {"/r"}, true));
  EXPECT_EQ(serveur->connexions(), 0u);
  serveur->arreter();
}

}  // namespace
}  // namespace mirune
