// The check of the process at the other end of a connection: same user first, then the
// three code-signing calls, in order, with every object released on every path.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "link/lien.h"
#include "testsupport/application_factice.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pair_de_test.h"
#include "testsupport/signature_factice.h"

namespace mirune {
namespace {

using test::SignatureFactice;
using Genre = SignatureFactice::Appel::Genre;

constexpr std::string_view exigence = "identifier \"cloud.mirune.bureau\"";

struct Paire {
  Descripteur a, b;
  Paire() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a = Descripteur(fds[0]);
      b = Descripteur(fds[1]);
    }
  }
};

class PairAccepte : public ::testing::Test {
 protected:
  std::shared_ptr<SignatureFactice> signature = std::make_shared<SignatureFactice>();
  test::ServiceInstalle installe{signature};
};

TEST_F(PairAccepte, UnPairDuMemeUtilisateurPasseParLesTroisAppelsDansLOrdre) {
  Paire paire;
  ASSERT_TRUE(paire.a.valide());
  EXPECT_TRUE(Lien::pairAccepte(paire.a.get(), exigence));

  const auto appels = signature->appels();
  ASSERT_EQ(signature->genres(), (std::vector<Genre>{Genre::copierInvite, Genre::creerExigence,
                                                     Genre::verifierValidite}));
  EXPECT_EQ(appels[0].pid, ::getpid());  // the token names the process at the other end
  EXPECT_TRUE(appels[0].pidfdValide);
  EXPECT_EQ(appels[1].texte, exigence);
  EXPECT_EQ(signature->objetsVivants(), 0u);
}

// Whichever call fails, the check refuses, makes no call after it, and releases what the
// calls before it made.
TEST_F(PairAccepte, UnRefusArreteLaVerificationEtLibereTout) {
  struct Cas {
    SignatureFactice::Refus refus;
    std::vector<Genre> appels;
  };
  const Cas cas[] = {
      {SignatureFactice::Refus::copierInvite, {Genre::copierInvite}},
      {SignatureFactice::Refus::creerExigence, {Genre::copierInvite, Genre::creerExigence}},
      {SignatureFactice::Refus::verifierValidite,
       {Genre::copierInvite, Genre::creerExigence, Genre::verifierValidite}},
  };
  for (const Cas& c : cas) {
    signature->refuser(c.refus);
    signature->oublierLesAppels();
    Paire paire;
    EXPECT_FALSE(Lien::pairAccepte(paire.a.get(), exigence));
    EXPECT_EQ(signature->genres(), c.appels);
    EXPECT_EQ(signature->objetsVivants(), 0u);
  }
}

TEST_F(PairAccepte, SansJetonLePairEstRefuseSansAppelDeSignature) {
  int tube[2];
  ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
  Descripteur lecture(tube[0]), ecriture(tube[1]);
  EXPECT_FALSE(Lien::jetonDAudit(lecture.get()).has_value());
  EXPECT_FALSE(Lien::pairAccepte(lecture.get(), exigence));

  Descripteur seule(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(Lien::pairAccepte(seule.get(), exigence));
  EXPECT_TRUE(signature->appels().empty());
}

// A listener of our own user that has exited (and been reaped) before the check: the
// connection is there, the user matches, but there is no live process to name.
TEST_F(PairAccepte, UnPairQuiNExistePlusEstRefuseSansAppelDeSignature) {
  test::DossierTemporaire dossier;
  const auto pair =
      test::PairDeTest::lancer(test::cheminDuPairDeTest(), dossier.sous("finder.sock"));
  ASSERT_NE(pair, nullptr);
  auto prise = Lien::connecter(dossier.chemin(), "finder.sock");
  ASSERT_TRUE(std::holds_alternative<Descripteur>(prise));
  const int fd = std::get<Descripteur>(prise).get();
  ASSERT_TRUE(Lien::jetonDAudit(fd).has_value());

  // The listener takes its command from the first connection it accepts: ours.
  ASSERT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(pair->attendreSortie(true));
  EXPECT_FALSE(Lien::jetonDAudit(fd).has_value());
  EXPECT_FALSE(Lien::pairAccepte(fd, exigence));
  EXPECT_TRUE(signature->appels().empty());
}

TEST_F(PairAccepte, UnPairDUnAutreUtilisateurEstRefuseAvantToutAppelDeSignature) {
  if (::geteuid() != 0)
    GTEST_SKIP()
        << "needs root to start a listener as another user: run it as root (sudo scripts/tests.sh)";
  test::DossierTemporaire dossier;
  const auto pair =
      test::PairDeTest::lancer(test::cheminDuPairDeTest(), dossier.sous("finder.sock"), 65534);
  ASSERT_NE(pair, nullptr);
  auto prise = Lien::connecter(dossier.chemin(), "finder.sock");
  ASSERT_TRUE(std::holds_alternative<Descripteur>(prise));
  EXPECT_FALSE(Lien::pairAccepte(std::get<Descripteur>(prise).get(), exigence));
  EXPECT_TRUE(signature->appels().empty());
}

// With no test service in place, the process-wide one is in force: this test program is no
// signed application, whatever the requirement.
TEST(PairAccepteEnProduction, LeServiceParDefautRefuseUnProgrammeNonSigne) {
  Paire paire;
  EXPECT_FALSE(Lien::pairAccepte(paire.a.get(), exigence));
  EXPECT_FALSE(Lien::pairAccepte(
      paire.a.get(),
      "identifier \"cloud.mirune.bureau\" and anchor apple generic and certificate "
      "1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] "
      "and certificate leaf[subject.OU] = \"ABCDE12345\""));
}

}  // namespace
}  // namespace mirune
