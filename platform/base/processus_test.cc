#include "platform/base/processus.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

// Generous: only a broken launcher makes a test wait this long.
constexpr auto limite = 20s;

std::unique_ptr<Processus> lancer(const LancementDeProcessus& lancement) {
  auto resultat = Processus::lancer(lancement);
  if (auto* erreur = std::get_if<ErreurDeLancement>(&resultat)) {
    ADD_FAILURE() << lancement.programme << ": etape " << static_cast<int>(erreur->etape)
                  << ", errno " << erreur->numero;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Processus>>(resultat));
}

LancementDeProcessus shell(const std::string& script) {
  return LancementDeProcessus{.programme = "/bin/sh", .arguments = {"sh", "-c", script}};
}

// Runs the launch with its standard output on a pipe; gives what it wrote and its status.
struct Sortie {
  std::string texte;
  int statut = -1;
};
Sortie executer(LancementDeProcessus lancement) {
  int tube[2];
  EXPECT_EQ(::pipe2(tube, O_CLOEXEC), 0);
  Descripteur lecture(tube[0]);
  Descripteur ecriture(tube[1]);
  lancement.redirections.push_back({STDOUT_FILENO, ecriture.get()});
  auto processus = lancer(lancement);
  ecriture.fermer();
  Sortie sortie;
  if (!processus) return sortie;
  char octets[4096];
  for (;;) {
    const ssize_t n = ::read(lecture.get(), octets, sizeof octets);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sortie.texte.append(octets, static_cast<std::size_t>(n));
  }
  sortie.statut = processus->attendreEtRecolter();
  return sortie;
}

TEST(Processus, DonneLeStatutDeSortie) {
  struct Cas {
    const char* script;
    bool signal;
    int valeur;
  };
  for (const Cas& cas :
       {Cas{"exit 0", false, 0}, Cas{"exit 3", false, 3}, Cas{"kill -TERM $$", true, SIGTERM},
        Cas{"kill -KILL $$", true, SIGKILL}}) {
    auto processus = lancer(shell(cas.script));
    ASSERT_NE(processus, nullptr);
    ASSERT_TRUE(processus->attendreLaFin(Horloge::now() + limite)) << cas.script;
    const std::optional<int> statut = processus->recolter();
    ASSERT_TRUE(statut) << cas.script;
    EXPECT_EQ(WIFSIGNALED(*statut), cas.signal) << cas.script;
    EXPECT_EQ(cas.signal ? WTERMSIG(*statut) : WEXITSTATUS(*statut), cas.valeur) << cas.script;
    EXPECT_EQ(processus->recolter(), statut);  // kept once reaped
    EXPECT_FALSE(processus->signaler(SIGTERM));
  }
}

TEST(Processus, CeQuiNeSeLancePasEstDitSansProcessus) {
  test::DossierTemporaire dossier;
  const std::string texte = dossier.sous("texte");
  ASSERT_TRUE(test::ecrireFichier(texte, std::string_view("pas un programme\n")));
  const std::string executableDeTexte = dossier.sous("executable-de-texte");
  ASSERT_TRUE(test::ecrireFichier(executableDeTexte, std::string_view("\x01\x02\x03\x04")));
  ASSERT_EQ(::chmod(executableDeTexte.c_str(), 0700), 0);
  struct Cas {
    std::string programme;
    int numero;
  };
  for (const Cas& cas : {Cas{dossier.sous("absent"), ENOENT}, Cas{texte, EACCES},
                         Cas{executableDeTexte, ENOEXEC}, Cas{dossier.chemin(), EACCES}}) {
    const auto resultat = Processus::lancer({.programme = cas.programme});
    const auto* erreur = std::get_if<ErreurDeLancement>(&resultat);
    ASSERT_NE(erreur, nullptr) << cas.programme;
    EXPECT_EQ(erreur->etape, ErreurDeLancement::Etape::lancement) << cas.programme;
    EXPECT_EQ(erreur->numero, cas.numero) << cas.programme;
  }
  const auto deuxGroupes =
      Processus::lancer({.programme = "/bin/true", .nouvelleSession = true, .nouveauGroupe = true});
  ASSERT_TRUE(std::holds_alternative<ErreurDeLancement>(deuxGroupes));
  EXPECT_EQ(std::get<ErreurDeLancement>(deuxGroupes).etape, ErreurDeLancement::Etape::preparation);
}

TEST(Processus, LePidfdDitSIlVitEtLeSignalLAtteint) {
  auto processus = lancer({.programme = "/bin/sleep", .arguments = {"sleep", "1000"}});
  ASSERT_NE(processus, nullptr);
  EXPECT_FALSE(processus->fini());
  EXPECT_FALSE(processus->attendreLaFin(Horloge::now() + 10ms));
  EXPECT_EQ(processus->recolter(), std::nullopt);
  pollfd attente{processus->pidfd(), POLLIN, 0};
  EXPECT_EQ(::poll(&attente, 1, 0), 0);

  ASSERT_TRUE(processus->signaler(SIGTERM));
  ASSERT_TRUE(processus->attendreLaFin(Horloge::now() + limite));
  EXPECT_TRUE(processus->fini());
  const std::optional<int> statut = processus->recolter();
  ASSERT_TRUE(statut);
  EXPECT_TRUE(WIFSIGNALED(*statut));
  EXPECT_EQ(WTERMSIG(*statut), SIGTERM);
}

// Its end seen from outside: a pidfd of its own, opened before the object goes.
TEST(Processus, LaDestructionTueEtRecolte) {
  pid_t pid = -1;
  Descripteur temoin;
  {
    auto processus = lancer({.programme = "/bin/sleep", .arguments = {"sleep", "1000"}});
    ASSERT_NE(processus, nullptr);
    pid = processus->pid();
    temoin = ouvrirPidfd(pid);
    ASSERT_TRUE(temoin.valide());
  }
  pollfd attente{temoin.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&attente, 1, 0), 1);  // ended before the destructor returned
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);  // and reaped: no zombie left
  EXPECT_FALSE(signalerParPidfd(temoin.get(), 0));
}

// The pidfd step fails only when the process has no descriptor left: the process started
// is then not left behind. A limit at the lowest free descriptor leaves posix_spawn what
// it needs (no descriptor) but no room for the pidfd.
TEST(Processus, SansPidfdLEnfantEstTueEtRecolte) {
  ASSERT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child of earlier tests left
  // Every descriptor below the limit taken; the limit above 3, which the launch names as
  // the first to close in the child.
  std::vector<Descripteur> bouchons;
  int libre = -1;
  for (;;) {
    libre = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(libre, 0);
    if (libre > 3) break;
    bouchons.emplace_back(libre);
  }
  ::close(libre);
  rlimit avant{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &avant), 0);
  rlimit serree = avant;
  serree.rlim_cur = static_cast<rlim_t>(libre);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &serree), 0);
  const auto resultat =
      Processus::lancer({.programme = "/bin/sleep", .arguments = {"sleep", "1000"}});
  ::setrlimit(RLIMIT_NOFILE, &avant);

  const auto* erreur = std::get_if<ErreurDeLancement>(&resultat);
  ASSERT_NE(erreur, nullptr);
  EXPECT_EQ(erreur->etape, ErreurDeLancement::Etape::pidfd);
  EXPECT_EQ(erreur->numero, EMFILE);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);  // killed and reaped already
}

TEST(Processus, LEnfantNeRecoitQueSesDescripteurs) {
  // A descriptor of this process without close-on-exec, not given: closed in the child.
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  Descripteur fuite1(tube[0]);
  Descripteur fuite2(tube[1]);
  int autre[2];
  ASSERT_EQ(::pipe2(autre, O_CLOEXEC), 0);
  Descripteur lecture(autre[0]);
  Descripteur ecriture(autre[1]);

  // ls lists its own descriptors: the three standard ones, 3 given, and 4, its own
  // handle on the folder it lists.
  LancementDeProcessus lancement{.programme = "/bin/ls",
                                 .arguments = {"ls", "-1", "/proc/self/fd"},
                                 .redirections = {{STDIN_FILENO}, {3, ecriture.get()}}};
  const Sortie sortie = executer(lancement);
  EXPECT_EQ(sortie.texte, "0\n1\n2\n3\n4\n");
  EXPECT_EQ(sortie.statut, 0);

  // The descriptor given on 3 is the one of this process: what is written there arrives.
  const Sortie ecrit =
      executer({.programme = "/bin/sh",
                .arguments = {"sh", "-c", "echo par-3 >&3; readlink /proc/self/fd/0"},
                .redirections = {{STDIN_FILENO}, {3, ecriture.get()}}});
  ecriture.fermer();
  EXPECT_EQ(ecrit.texte, "/dev/null\n");
  char octets[16] = {};
  EXPECT_EQ(::read(lecture.get(), octets, sizeof octets), 6);
  EXPECT_STREQ(octets, "par-3\n");
}

TEST(Processus, EnvironnementDossierEtGroupe) {
  EXPECT_EQ(executer({.programme = "/bin/sh",
                      .arguments = {"sh", "-c", "echo \"$MIRUNE_X\"; pwd"},
                      .environnement = std::vector<std::string>{"MIRUNE_X=y"},
                      .dossier = "/"})
                .texte,
            "y\n/\n");
  struct Cas {
    bool session;
    bool groupe;
  };
  for (const Cas& cas : {Cas{false, false}, Cas{true, false}, Cas{false, true}}) {
    auto processus = lancer({.programme = "/bin/sleep",
                             .arguments = {"sleep", "1000"},
                             .nouvelleSession = cas.session,
                             .nouveauGroupe = cas.groupe});
    ASSERT_NE(processus, nullptr);
    const pid_t pid = processus->pid();
    EXPECT_EQ(::getpgid(pid) == pid, cas.session || cas.groupe);
    EXPECT_EQ(::getsid(pid) == pid, cas.session);
    if (cas.session || cas.groupe) {
      ASSERT_TRUE(processus->signalerLeGroupe(SIGTERM));
      ASSERT_TRUE(processus->attendreLaFin(Horloge::now() + limite));
      EXPECT_EQ(processus->attendreEtRecolter(), SIGTERM);  // killed by it
      EXPECT_FALSE(processus->signalerLeGroupe(SIGTERM));   // reaped: no more
    }
  }
}

// The caller's thread blocks a signal and the process ignores another: the child starts
// with neither, and each ends it.
TEST(Processus, LEnfantPartAvecLesSignauxParDefaut) {
  sigset_t bloques;
  sigemptyset(&bloques);
  sigaddset(&bloques, SIGTERM);
  sigset_t avant;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &bloques, &avant), 0);
  struct sigaction ignorer {};
  ignorer.sa_handler = SIG_IGN;
  struct sigaction actionAvant {};
  ASSERT_EQ(::sigaction(SIGUSR1, &ignorer, &actionAvant), 0);

  for (const int signal : {SIGTERM, SIGUSR1}) {
    auto processus = lancer({.programme = "/bin/sleep", .arguments = {"sleep", "1000"}});
    ASSERT_NE(processus, nullptr);
    ASSERT_TRUE(processus->signaler(signal));
    const int statut = processus->attendreEtRecolter();
    EXPECT_TRUE(WIFSIGNALED(statut)) << signal;
    EXPECT_EQ(WTERMSIG(statut), signal);
  }
  ::sigaction(SIGUSR1, &actionAvant, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &avant, nullptr);
}

TEST(Processus, UnFilAttendPendantQuUnAutreSignale) {
  auto processus = lancer({.programme = "/bin/sleep", .arguments = {"sleep", "1000"}});
  ASSERT_NE(processus, nullptr);
  int statut = 0;
  std::thread attente([&] { statut = processus->attendreEtRecolter(); });
  EXPECT_TRUE(processus->signaler(SIGKILL));
  attente.join();
  EXPECT_TRUE(WIFSIGNALED(statut));
  EXPECT_EQ(WTERMSIG(statut), SIGKILL);
}

}  // namespace
}  // namespace mirune
