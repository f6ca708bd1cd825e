/*
 * Checks the logging pieces one by one: how sentences are assembled, how a capture stands in for
 * the process-wide sink, the stderr line format with and without priority, socket detection, the
 * flush at process exit, and the asynchronous sink's order, drops and shutdown. The
 * asynchronous-sink tests share a Releve between the test and an EcrivainTemoin. This lets a test
 * hold the sink's thread inside a write, and lets that writer outlive a sink that detaches its
 * thread.
 */
#include "platform/base/journal.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/descripteur.h"
#include "platform/base/verrou.h"
#include "testsupport/journal_capture.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Used as the deadline for vider, for the capture's waits and for Releve::attendreNombre, which
// normally return long before it.
constexpr auto limite = std::chrono::seconds(20);  // only a fault waits this long

// ---- Sentences ----------------------------------------------------------------------------

static_assert(!std::is_constructible_v<ArgumentDePhrase, double>);
// bool and char are integral but excluded by EntierDePhrase; double and const void* match no
// constructor at all; any integer width and std::string are accepted.
static_assert(!std::is_constructible_v<ArgumentDePhrase, bool>);
static_assert(!std::is_constructible_v<ArgumentDePhrase, char>);
static_assert(!std::is_constructible_v<ArgumentDePhrase, const void*>);
static_assert(std::is_constructible_v<ArgumentDePhrase, long>);
static_assert(std::is_constructible_v<ArgumentDePhrase, std::uint64_t>);
static_assert(std::is_constructible_v<ArgumentDePhrase, std::string>);

TEST(PhraseTest, RemplaceLesMarquesDansLOrdre) {
  const std::string vide;
  const char* nul = nullptr;
  struct Cas {
    std::string obtenu;
    std::string attendu;
  };
  // Traces: in "%%{public}s" the first '%' is not followed by a marker, so it is copied and
  // skipped, and the "%{public}s" after it takes "x", giving "%x". LONG_MIN needs 20 characters
  // including the sign, which fits the 24-char buffer. With one value and two markers, the second
  // marker finds suivante == valeurs.size(), so it is copied as text.
  const std::vector<Cas> cas{
      {phrase("extension %{public}s lancée : %{public}ld dossier(s)", "1.0", 3),
       "extension 1.0 lancée : 3 dossier(s)"},
      {phrase("extension %{public}s lancée : %{public}ld dossier(s) synchronisé(s) lu(s), "
              "%{public}ld surveillé(s)",
              std::string("2.3 (45)"), std::size_t{0}, 12L),
       "extension 2.3 (45) lancée : 0 dossier(s) synchronisé(s) lu(s), 12 surveillé(s)"},
      {phrase("%{public}s", std::string_view("la prise « finder.sock »")),
       "la prise « finder.sock »"},
      {phrase("sans marque"), "sans marque"},
      {phrase(""), ""},
      {phrase("%{public}s%{public}s", "a", "b"), "ab"},
      {phrase("[%{public}s]", vide), "[]"},
      {phrase("%{public}ld / %{public}ld", LONG_MIN, std::uint64_t{UINT64_MAX}),
       "-9223372036854775808 / 18446744073709551615"},
      {phrase("%{public}ld", static_cast<signed char>(-5)), "-5"},
      {phrase("%{public}s", nul), "(null)"},
      // A value is written as text whichever placeholder it fills.
      {phrase("%{public}s et %{public}ld", 7, "sept"), "7 et sept"},
      // Placeholders without a value stay; values without a placeholder are ignored.
      {phrase("%{public}s puis %{public}ld", "un"), "un puis %{public}ld"},
      {phrase("seul %{public}s", "un", "deux", 3), "seul un"},
      // Other percent signs are text, and a value that holds a placeholder is not expanded.
      {phrase("100 % et %d et %{public}d et %", "x"), "100 % et %d et %{public}d et %"},
      {phrase("%{public}s %{public}s", "%{public}s", "b"), "%{public}s b"},
      {phrase("%%{public}s", "x"), "%x"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported in one run.
  for (const Cas& c : cas) EXPECT_EQ(c.obtenu, c.attendu);
}

// ---- The capture and the process-wide sink ------------------------------------------------

TEST(CaptureTest, EnregistreChaqueEntreeDuJournaliseur) {
  // While the capture lives, the process-wide sink is the capture, as the last capture test
  // checks; entries are then recorded synchronously in order.
  CaptureDuJournal capture;
  const Journaliseur journal("cloud.mirune.bureau.finder", "finder");
  journal.ecrire(Niveau::defaut, "relié");
  journal.ecrire(Niveau::erreur, phrase("erreur %{public}ld", 2));
  EXPECT_THAT(
      capture->entrees(),
      ElementsAre(Entree{Niveau::defaut, "cloud.mirune.bureau.finder", "finder", "relié"},
                  Entree{Niveau::erreur, "cloud.mirune.bureau.finder", "finder", "erreur 2"}));
  // effacer empties what was recorded so far, so later waits start from nothing.
  capture->effacer();
  EXPECT_TRUE(capture->entrees().empty());
}

TEST(CaptureTest, AttendDesEntreesVenuesDAutresFils) {
  CaptureDuJournal capture;
  constexpr int fils = 4;
  constexpr int parFil = 100;
  std::vector<std::thread> ecrivains;
  for (int f = 0; f < fils; ++f) {
    ecrivains.emplace_back([f] {
      const Journaliseur journal("cloud.mirune.test", "fil" + std::to_string(f));
      for (int i = 0; i < parFil; ++i) journal.ecrire(Niveau::defaut, std::to_string(i));
    });
  }
  // Seeing thread 3's last entry does not mean the other threads are done, so the full count of
  // 400 is awaited before joining.
  EXPECT_TRUE(capture->attendre(
      [](const Entree& e) { return e.categorie == "fil3" && e.phrase == "99"; }, limite));
  EXPECT_TRUE(capture->attendreNombre(fils * parFil, limite));
  for (auto& ecrivain : ecrivains) ecrivain.join();
  EXPECT_EQ(capture->entrees().size(), static_cast<std::size_t>(fils * parFil));
  // What never comes is given up after the limit.
  EXPECT_FALSE(capture->attendre([](const Entree& e) { return e.phrase == "jamais"; }, 30ms));
  // Only 400 entries are ever written, so a count of 401 must time out.
  EXPECT_FALSE(capture->attendreNombre(fils * parFil + 1, 30ms));
}

TEST(CaptureTest, RemplacerLePuitsPendantQuOnEcritNePerdRien) {
  auto a = std::make_shared<PuitsCapture>();
  auto b = std::make_shared<PuitsCapture>();
  constexpr int nombre = 2000;
  {
    // a is installed for the whole block; each avecB below swaps b in and restores a at the end of
    // its iteration, racing with the writer thread.
    const ObjetDuProcessus<Puits>::Remplacement avecA(puitsDuProcessus(), a);
    std::thread ecrivain([] {
      const Journaliseur journal("cloud.mirune.test", "bascule");
      for (int i = 0; i < nombre; ++i) journal.ecrire(Niveau::defaut, "x");
    });
    for (int i = 0; i < 200; ++i) {
      const ObjetDuProcessus<Puits>::Remplacement avecB(puitsDuProcessus(), b);
    }
    ecrivain.join();
  }
  // Each entry landed in exactly one of the two sinks: none lost while swapping, none written
  // twice.
  EXPECT_EQ(a->entrees().size() + b->entrees().size(), static_cast<std::size_t>(nombre));
}

TEST(CaptureTest, LaFinDeLaCaptureRemetLePuitsDeProduction) {
  std::shared_ptr<Puits> pendant;
  {
    CaptureDuJournal capture;
    pendant = puitsDuProcessus().actuel();
    EXPECT_EQ(pendant.get(), &capture.puits());
  }
  const std::shared_ptr<Puits> apres = puitsDuProcessus().actuel();
  // Once the capture ends, the sink in force is again the production PuitsAsynchrone.
  EXPECT_NE(apres, pendant);
  EXPECT_NE(dynamic_cast<PuitsAsynchrone*>(apres.get()), nullptr);
}

// ---- Writing lines ------------------------------------------------------------------------

TEST(LigneTest, FormatDeLaSortieDErreur) {
  EXPECT_EQ(prioriteSyslog(Niveau::defaut), 5);  // LOG_NOTICE
  EXPECT_EQ(prioriteSyslog(Niveau::erreur), 3);  // LOG_ERR
  struct Cas {
    Entree entree;
    std::string ligne;
  };
  // Trace of the last case: "deux\nlignes\r\n" has its \n, \r and \n turned into spaces, giving
  // "deux lignes  ", and then one '\n' is appended.
  const std::vector<Cas> cas{
      {{Niveau::defaut, "cloud.mirune.bureau.finder", "finder", "extension 1.0 lancée"},
       "<5>cloud.mirune.bureau.finder/finder: extension 1.0 lancée\n"},
      {{Niveau::erreur, "cloud.mirune.bureau.finder", "finder", "l'application n'a pas répondu"},
       "<3>cloud.mirune.bureau.finder/finder: l'application n'a pas répondu\n"},
      {{Niveau::defaut, "s", "c", ""}, "<5>s/c: \n"},
      // One entry stays one line.
      {{Niveau::erreur, "s", "c", "deux\nlignes\r\n"}, "<3>s/c: deux lignes  \n"},
  };
  for (const Cas& c : cas) EXPECT_EQ(ligneSortieErreur(c.entree), c.ligne);
  // For a person at a terminal, without the priority.
  EXPECT_EQ(ligneSortieErreur(cas[0].entree, false),
            "cloud.mirune.bureau.finder/finder: extension 1.0 lancée\n");
}

TEST(LigneTest, SurUnTerminalLaLigneNaPasDePriorite) {
  // A pseudoterminal pair: the slave opened below is a terminal for isatty, and what is written to
  // it can be read from the master.
  Descripteur maitre(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(maitre.valide());
  // grantpt and unlockpt must succeed before ptsname's slave can be opened.
  ASSERT_EQ(::grantpt(maitre.get()), 0);
  ASSERT_EQ(::unlockpt(maitre.get()), 0);
  const char* nom = ::ptsname(maitre.get());
  ASSERT_NE(nom, nullptr);
  Descripteur terminal(::open(nom, O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal.valide());
  termios reglages{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &reglages), 0);
  ::cfmakeraw(&reglages);  // the bytes as written, without line-feed translation
  ASSERT_EQ(::tcsetattr(terminal.get(), TCSANOW, &reglages), 0);

  // EcrivainDescripteur checks isatty when it is constructed, so this writer leaves out the "<3>"
  // priority.
  ecrivainVersDescripteur(terminal.get())
      ->ecrire({Niveau::erreur, "cloud.mirune.bureau.finder", "finder", "deux"});
  const std::string attendu = "cloud.mirune.bureau.finder/finder: deux\n";
  std::string lu;
  char tampon[256];
  // The master may return the line in several reads, so reading continues until the expected
  // length has arrived.
  while (lu.size() < attendu.size()) {
    const ssize_t n = ::read(maitre.get(), tampon, sizeof tampon);
    ASSERT_GT(n, 0);
    lu.append(tampon, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(lu, attendu);
}

// A pipe is not a terminal, so each line carries its syslog priority.
TEST(LigneTest, LEcrivainEcritUneLigneParEntree) {
  int bouts[2];
  ASSERT_EQ(::pipe2(bouts, O_CLOEXEC), 0);
  Descripteur lecture(bouts[0]);
  Descripteur ecriture(bouts[1]);
  const auto ecrivain = ecrivainVersDescripteur(ecriture.get());
  ecrivain->ecrire({Niveau::defaut, "cloud.mirune.bureau.finder", "finder", "un"});
  ecrivain->ecrire({Niveau::erreur, "cloud.mirune.bureau.finder", "finder", "deux"});
  // Closing the write end lets the read loop below end on end-of-file; the writer does not own the
  // descriptor, so closing it here is the test's job.
  ecriture.fermer();
  std::string lu;
  char tampon[256];
  for (ssize_t n; (n = ::read(lecture.get(), tampon, sizeof tampon)) > 0;) {
    lu.append(tampon, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(lu,
            "<5>cloud.mirune.bureau.finder/finder: un\n"
            "<3>cloud.mirune.bureau.finder/finder: deux\n");
}

TEST(LigneTest, ReconnaitUnePrise) {
  char modele[] = "/tmp/mirune-journal-XXXXXX";
  ASSERT_NE(::mkdtemp(modele), nullptr);
  const std::filesystem::path dossier(modele);
  const std::string prise = (dossier / "socket").string();
  const std::string fichier = (dossier / "fichier").string();
  // Binding a Unix-domain socket to a path creates a socket file there for stat to see.
  Descripteur ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(ecoute.valide());
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  std::strncpy(adresse.sun_path, prise.c_str(), sizeof adresse.sun_path - 1);
  ASSERT_EQ(::bind(ecoute.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0);
  // An unnamed Descripteur is destroyed at once: the file is created and closed, leaving an
  // ordinary file.
  Descripteur(::open(fichier.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));

  EXPECT_TRUE(estUnePrise(prise.c_str()));
  EXPECT_FALSE(estUnePrise(fichier.c_str()));
  // A directory and a missing path are both rejected, the latter because stat fails.
  EXPECT_FALSE(estUnePrise(modele));
  EXPECT_FALSE(estUnePrise((dossier / "absent").c_str()));
  std::filesystem::remove_all(dossier);
}

// With no journal, the production sink writes to standard error; what is queued when the
// process exits is written before it ends: the last of a thousand entries made just before
// exit is there. Whether the process exits, or flushes the log and ends at once (_exit,
// which runs no exit handler).
void ecrireMilleEntrees() {
  const ObjetDuProcessus<Puits>::Remplacement production(puitsDuProcessus(), nullptr);
  const Journaliseur journal("cloud.mirune.bureau.finder", "finder");
  journal.ecrire(Niveau::defaut, "premier");
  journal.ecrire(Niveau::erreur, "deuxième");
  // Every entry is made before exit: 1002 entries stay below the default capacity of 1024, so none
  // is dropped even if the sink's thread has written nothing yet.
  for (int i = 0; i < 1000; ++i) journal.ecrire(Niveau::defaut, std::to_string(i));
}

// The death test matches the child's stderr against this regex: the first two lines are anchored,
// (.*\n)* skips the middle, and the 999 line must come last.
constexpr const char* milleEntrees =
    "^<5>cloud.mirune.bureau.finder/finder: premier\n"
    "<3>cloud.mirune.bureau.finder/finder: deuxième\n"
    "(.*\n)*<5>cloud.mirune.bureau.finder/finder: 999\n$";

TEST(LigneTest, LaSortieDErreurRecoitCeQuiEstEnAttenteALaSortie) {
  // With journald present, ecrivainDuSysteme sends to the journal, so nothing would reach stderr.
  if (estUnePrise("/run/systemd/journal/socket"))
    GTEST_SKIP()
        << "journald is running here: this fallback is tested where none runs (a container)";
  // The threadsafe style re-executes the binary for each child instead of only forking, which
  // suits a process where the sink's thread runs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs the handler that creerLePuitsDeProduction registered, which lets the queue
  // drain for up to delaiDeVidange.
  EXPECT_EXIT(
      {
        ecrireMilleEntrees();
        std::exit(0);
      },
      testing::ExitedWithCode(0), milleEntrees);
  // _exit runs no exit handler, so the log is flushed by hand; abort on timeout gives an exit code
  // the test rejects.
  EXPECT_EXIT(
      {
        ecrireMilleEntrees();
        if (!viderLeJournal(std::chrono::seconds(5))) std::abort();
        ::_exit(0);
      },
      testing::ExitedWithCode(0), milleEntrees);
}

// ---- The asynchronous sink --------------------------------------------------------------------

// What a writer saw, shared with the test so that it outlives a sink that leaves its thread.
struct Releve {
  Verrou verrou;
  Condition changement;
  std::vector<std::string> phrases GUARDED_BY(verrou);
  bool bloque GUARDED_BY(verrou) = false;  // the writer waits while this is true
  // Returns quietly at the deadline; callers check lues() afterwards.
  void attendreNombre(std::size_t nombre) {
    const auto echeance = std::chrono::steady_clock::now() + limite;
    VerrouTenu tenu(verrou);
    while (phrases.size() < nombre && std::chrono::steady_clock::now() < echeance) {
      changement.attendreJusqua(verrou, echeance);
    }
  }
  std::vector<std::string> lues() {
    VerrouTenu tenu(verrou);
    return phrases;
  }
  // Uses the same condition as the writer's wait, so waking all reaches both a blocked writer and
  // any attendreNombre waiter.
  void bloquer(bool oui) {
    VerrouTenu tenu(verrou);
    bloque = oui;
    changement.reveillerTous();
  }
};

// Records each sentence, then waits while the test keeps it blocked.
class EcrivainTemoin final : public Ecrivain {
 public:
  explicit EcrivainTemoin(std::shared_ptr<Releve> releve) : releve_(std::move(releve)) {}
  // Waiting on the condition releases releve_->verrou, so the test can still read and unblock;
  // meanwhile the sink's thread stays in ecrire with the entry counted as being written.
  void ecrire(const Entree& entree) override {
    {
      VerrouTenu tenu(releve_->verrou);
      releve_->phrases.push_back(entree.phrase);
      releve_->changement.reveillerTous();
      while (releve_->bloque) releve_->changement.attendre(releve_->verrou);
    }
  }

 private:
  std::shared_ptr<Releve> releve_;
};

Entree entree(std::string phrase) { return {Niveau::defaut, "s", "c", std::move(phrase)}; }

// 300 entries fit in the default queue, so the order of all of them can be checked with no drops.
TEST(PuitsAsynchroneTest, EcritDansLOrdre) {
  auto releve = std::make_shared<Releve>();
  PuitsAsynchrone puits(std::make_unique<EcrivainTemoin>(releve));
  std::vector<std::string> attendues;
  for (int i = 0; i < 300; ++i) {
    attendues.push_back(std::to_string(i));
    puits.ecrire(entree(attendues.back()));
  }
  EXPECT_TRUE(puits.vider(limite));
  EXPECT_EQ(releve->lues(), attendues);
  EXPECT_EQ(puits.perdues(), 0U);
}

TEST(PuitsAsynchroneTest, PleinIlPerdEtCompteSansJamaisAttendre) {
  auto releve = std::make_shared<Releve>();
  releve->bloquer(true);
  // Trace with capacity 4: the thread takes "0" and blocks, leaving the queue empty; "1" to "4"
  // fill it and "5", "6", "7" are dropped, so perdues is 3 and "0" to "4" are written once
  // unblocked.
  PuitsAsynchrone puits(std::make_unique<EcrivainTemoin>(releve), 4);
  puits.ecrire(entree("0"));
  releve->attendreNombre(1);  // the writer holds "0" and is stuck: the queue is empty
  ASSERT_THAT(releve->lues(), ElementsAre("0"));

  // Posted from another thread so that a sink that blocks fails the test instead of hanging.
  Verrou verrou;
  Condition condition;
  bool postees = false;
  std::thread posteur([&] {
    for (int i = 1; i <= 7; ++i) puits.ecrire(entree(std::to_string(i)));
    VerrouTenu tenu(verrou);
    postees = true;
    condition.reveillerTous();
  });
  {
    const auto echeance = std::chrono::steady_clock::now() + limite;
    VerrouTenu tenu(verrou);
    // Bounded wait: if ecrire blocked on the stuck writer, postees stays false and the test fails
    // here instead of hanging.
    while (!postees && std::chrono::steady_clock::now() < echeance) {
      condition.attendreJusqua(verrou, echeance);
    }
    EXPECT_TRUE(postees) << "ecrire waited for a blocked writer";
  }
  // Counted before unblocking, which shows the drops happened at posting time.
  EXPECT_EQ(puits.perdues(), 3U);
  releve->bloquer(false);
  posteur.join();
  EXPECT_TRUE(puits.vider(limite));
  EXPECT_THAT(releve->lues(), ElementsAre("0", "1", "2", "3", "4"));
  EXPECT_EQ(puits.perdues(), 3U);
}

TEST(PuitsAsynchroneTest, LaDestructionEcritCeQuiEstEnAttente) {
  auto releve = std::make_shared<Releve>();
  {
    // Leaving the block runs the destructor, which stops the thread only after the queue is
    // written, then joins it.
    PuitsAsynchrone puits(std::make_unique<EcrivainTemoin>(releve));
    for (int i = 0; i < 50; ++i) puits.ecrire(entree(std::to_string(i)));
  }
  EXPECT_EQ(releve->lues().size(), 50U);
}

TEST(PuitsAsynchroneTest, UnEcrivainBloqueNeRetientPasLaDestruction) {
  auto releve = std::make_shared<Releve>();
  releve->bloquer(true);
  const auto debut = std::chrono::steady_clock::now();
  {
    PuitsAsynchrone puits(std::make_unique<EcrivainTemoin>(releve));
    puits.ecrire(entree("bloquee"));
    puits.ecrire(entree("suivante"));
    releve->attendreNombre(1);
    // The writer is still inside "bloquee", so the queue is not fully written within 10 ms and
    // vider reports false.
    EXPECT_FALSE(puits.vider(10ms));
  }
  // The destructor gives up after delaiDeVidange and detaches the thread rather than waiting for
  // the writer.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 10s);
  // The thread left behind finishes its queue once the writer comes back.
  releve->bloquer(false);
  releve->attendreNombre(2);
  EXPECT_THAT(releve->lues(), ElementsAre("bloquee", "suivante"));
}

}  // namespace
}  // namespace mirune
