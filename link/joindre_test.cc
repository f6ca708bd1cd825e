// The link reaching the application in the harder cases: a socket whose path is longer
// than a Linux socket address holds, an application too busy to take the connection, a
// signal during connect().
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "link/banc_du_lien_test.h"
#include "testsupport/ecoute_debordee.h"
#include "testsupport/pair_de_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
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
    const auto prise = Lien::connecter(dans, "finder.sock", 100ms);
    ASSERT_TRUE(std::holds_alternative<Lien::ErreurPrise>(prise)) << dans;
    EXPECT_EQ(std::get<Lien::ErreurPrise>(prise), Lien::ErreurPrise::systeme(EAGAIN)) << dans;
  }
}

// The busy application is reported once, as busy rather than broken, and the attempts go
// on: once it takes connections again, the link is made.
TEST_F(JoindreTest, UneApplicationDebordeeEstOccupeeEtLesEssaisContinuent) {
  auto debordee = std::make_unique<test::EcouteDebordee>(dossier.chemin());
  ASSERT_TRUE(debordee->pleine());
  auto r = reglages();
  r.delaiEnvoi = 20ms;  // how long connect() waits, in the kernel's real time, for room
  const auto lien = lancer(r);
  const std::string occupee = etat(EtatDuLien::occupee());
  ASSERT_TRUE(temoin->attendre(occupee));
  // The application's new socket takes the name; connections to the old one keep failing
  // until it goes.
  ASSERT_TRUE(application->ecouter());
  debordee.reset();
  ASSERT_TRUE(avancer(r.cadence));
  ASSERT_TRUE(relies());
  EXPECT_EQ(temoin->etats(), (std::vector<std::string>{occupee, relie}));
}

// Whether the thread `tache` of this process sleeps in connect() (its system call, as the
// kernel shows it, is connect's).
bool dansConnect(pid_t tache) {
  std::ifstream fichier("/proc/self/task/" + std::to_string(tache) + "/syscall");
  long numero = -1;
  return static_cast<bool>(fichier >> numero) && numero == SYS_connect;
}

std::atomic<int> signauxRecus{0};
void compterLeSignal(int) { signauxRecus.fetch_add(1); }

// A signal that interrupts connect() while it waits for room in the application's queue
// does not end the attempt: the connection is made once the application accepts, with the
// socket's send time-out intact; an application that never accepts still ends the attempt
// at its deadline, as busy.
TEST(Connecter, UnSignalPendantConnectNeFaitPasEchouer) {
  struct sigaction action {
  }, ancienne{};
  action.sa_handler = compterLeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &ancienne), 0);
  // Checkpoints on what the kernel shows of the thread, with a deadline.
  const auto attendre = [](const std::function<bool()>& condition) {
    const auto echeance = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > echeance) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };

  for (const bool accepte : {true, false}) {
    test::DossierTemporaire dossier;
    test::EcouteDebordee debordee(dossier.chemin());
    ASSERT_TRUE(debordee.pleine());
    signauxRecus = 0;
    const Lien::Duree delai = accepte ? 20s : 1s;
    std::atomic<pid_t> tache{0};
    std::atomic<bool> fini{false};
    std::optional<Lien::Prise> resultat;
    std::thread fil([&] {
      tache = ::gettid();
      resultat.emplace(Lien::connecter(dossier.chemin(), "finder.sock", delai));
      fini = true;
    });
    EXPECT_TRUE(attendre([&] { return tache != 0 && dansConnect(tache); })) << accepte;
    ASSERT_EQ(::pthread_kill(fil.native_handle(), SIGUSR1), 0);
    EXPECT_TRUE(attendre([&] { return signauxRecus == 1; })) << accepte;
    // Back in connect() after the signal, or done with it.
    EXPECT_TRUE(attendre([&] { return dansConnect(tache) || fini; })) << accepte;
    if (accepte) debordee.liberer();
    fil.join();

    ASSERT_TRUE(resultat.has_value());
    if (!accepte) {
      ASSERT_TRUE(std::holds_alternative<Lien::ErreurPrise>(*resultat));
      EXPECT_EQ(std::get<Lien::ErreurPrise>(*resultat), Lien::ErreurPrise::systeme(EAGAIN));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Descripteur>(*resultat))
        << std::get<Lien::ErreurPrise>(*resultat).erreur;
    timeval envoi{};
    socklen_t longueur = sizeof envoi;
    ASSERT_EQ(::getsockopt(std::get<Descripteur>(*resultat).get(), SOL_SOCKET, SO_SNDTIMEO, &envoi,
                           &longueur),
              0);
    EXPECT_EQ(envoi.tv_sec, 20);
    EXPECT_EQ(envoi.tv_usec, 0);
  }
  ::sigaction(SIGUSR1, &ancienne, nullptr);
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
