/*
 * Tests the opening types and the Linux workspace against real bundles. A test application writes
 * a report of what it inherited. A shell script stands in for systemctl. Temoin records each
 * completion call and, through a Garde shared by the completion's captures, sees when the
 * workspace destroys the completion. ouvrir waits for that release, not just for the call, so the
 * completion is done and gone before the test reads the results.
 */
#include "platform/hote/espace_de_travail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/descripteur.h"
#include "platform/base/verrou.h"
#include "platform/hote/espace_de_travail_linux.h"
#include "testsupport/application_de_test.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/espace_de_travail_enregistreur.h"

// The test's own environment is read to compare it with what the application received.
extern char** environ;

namespace mirune {
namespace {

using test::BundleDeTest;
using test::DossierTemporaire;
using Cause = ErreurDOuverture::Cause;
using namespace std::chrono_literals;

// Watches one completion: what it was given, on which thread, and when the workspace let
// go of it (after which it can no longer be called).
class Temoin {
 public:
  // The Garde lives only in the lambda's captures, so its destructor runs when the workspace
  // destroys the last copy of the completion.
  CompletionDOuverture completion() {
    auto garde = std::make_shared<Garde>(this);
    // Each call is recorded under the lock, with the calling thread, so the test can count the
    // calls and check which thread made them.
    return [this, garde](IssueDOuverture issue, VoieDOuverture voie) {
      VerrouTenu tenu(verrou_);
      issues_.push_back(std::move(issue));
      voies_.push_back(voie);
      fils_.push_back(std::this_thread::get_id());
      condition_.reveillerTous();
    };
  }

  // Waits until the completion has been released, for at most 20 s; false if it was not.
  bool attendreLaFin() {
    const auto echeance = std::chrono::steady_clock::now() + 20s;
    VerrouTenu tenu(verrou_);
    while (!relachee_) {
      // The wait ends only once the deadline has really passed. relachee_ is then reported as it
      // stands.
      if (!condition_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        return relachee_;
      }
    }
    return true;
  }
  std::vector<IssueDOuverture> issues() {
    VerrouTenu tenu(verrou_);
    return issues_;
  }
  std::vector<std::thread::id> fils() {
    VerrouTenu tenu(verrou_);
    return fils_;
  }
  std::vector<VoieDOuverture> voies() {
    VerrouTenu tenu(verrou_);
    return voies_;
  }

 private:
  // The Garde holds a raw pointer, so the Temoin must outlive the completion. This is why callers
  // wait in attendreLaFin before the Temoin goes out of scope.
  struct Garde {
    explicit Garde(Temoin* temoin) : temoin_(temoin) {}
    ~Garde() {
      VerrouTenu tenu(temoin_->verrou_);
      temoin_->relachee_ = true;
      temoin_->condition_.reveillerTous();
    }
    Temoin* temoin_;
  };

  Verrou verrou_;
  Condition condition_;
  std::vector<IssueDOuverture> issues_ GUARDED_BY(verrou_);
  std::vector<VoieDOuverture> voies_ GUARDED_BY(verrou_);
  std::vector<std::thread::id> fils_ GUARDED_BY(verrou_);
  bool relachee_ GUARDED_BY(verrou_) = false;
};

// Opens `chemin` with the Linux workspace and gives the single outcome, checking that the
// completion ran exactly once, on another thread.
std::optional<IssueDOuverture> ouvrir(
    const std::string& chemin,
    const NSWorkspaceOpenConfiguration& configuration = NSWorkspaceOpenConfiguration{},
    const std::string& systemctl = "/usr/bin/systemctl", VoieDOuverture* voie = nullptr) {
  // The Temoin lives on this stack, so this function must not return while the workspace may still
  // hold the completion.
  Temoin temoin;
  // The opening carries its own copies of the path, unit and systemctl, so the workspace may go as
  // soon as this call returns.
  std::make_shared<EspaceDeTravailLinux>(systemctl)->openApplication(chemin, configuration,
                                                                     temoin.completion());
  // The Linux workspace releases the completion right after calling it and before reaping the
  // application, so the release does not wait for the application to end.
  if (!temoin.attendreLaFin()) {
    ADD_FAILURE() << "the completion for " << chemin << " was never released";
    return std::nullopt;
  }
  const auto issues = temoin.issues();
  EXPECT_EQ(issues.size(), 1u) << chemin;
  // A completion runs on the caller's thread only when no thread could be created, which should
  // not happen here.
  for (const std::thread::id fil : temoin.fils()) EXPECT_NE(fil, std::this_thread::get_id());
  if (issues.size() != 1) return std::nullopt;
  // Only the first way taken is given, since exactly one call is expected.
  if (voie != nullptr) *voie = temoin.voies().front();
  return issues.front();
}

TEST(NSWorkspaceOpenConfiguration, ReglagesParDefautCommeAppKit) {
  const NSWorkspaceOpenConfiguration configuration;
  EXPECT_TRUE(configuration.activates);
  EXPECT_TRUE(configuration.addsToRecentItems);
  EXPECT_EQ(configuration.serviceUtilisateur, "");
}

TEST(ErreurDOuverture, DecritLaCauseEtLErreurDuSysteme) {
  EXPECT_EQ((ErreurDOuverture{Cause::lancementImpossible, ENOEXEC}).description(),
            "cannot start the executable: Exec format error");
  EXPECT_EQ((ErreurDOuverture{Cause::executableNonDeclare, 0}).description(),
            "no CFBundleExecutable in Info.plist");
}

// Remplacement puts faux in force for its scope and restores the previous one after. The
// production pointer held here stays valid throughout.
TEST(EspaceDeTravail, LePartageSeRemplaceEtRevient) {
  const std::shared_ptr<EspaceDeTravail> production = EspaceDeTravail::partage();
  ASSERT_NE(production, nullptr);
  auto faux = std::make_shared<test::EspaceDeTravailEnregistreur>();
  {
    const ObjetDuProcessus<EspaceDeTravail>::Remplacement remplacement(espaceDeTravailDuProcessus(),
                                                                       faux);
    EXPECT_EQ(EspaceDeTravail::partage(), faux);
  }
  EXPECT_EQ(EspaceDeTravail::partage(), production);
}

// Restores the calling thread's signal mask and SIGPIPE's action at the end of a scope.
class SignauxDeLAppelant {
 public:
  // SIGUSR1 is blocked in this thread, and a thread made by pthread_create inherits its creator's
  // mask. The opening thread therefore has it blocked too, yet the child must show none. SIGPIPE
  // is ignored process-wide and must not reach the child either.
  SignauxDeLAppelant() {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &masque_);
    struct sigaction ignorer {};
    ignorer.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignorer, &pipe_);
  }
  // Restored in reverse order, from the state saved by the constructor.
  ~SignauxDeLAppelant() {
    sigaction(SIGPIPE, &pipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &masque_, nullptr);
  }
  SignauxDeLAppelant(const SignauxDeLAppelant&) = delete;
  SignauxDeLAppelant& operator=(const SignauxDeLAppelant&) = delete;

 private:
  sigset_t masque_{};
  struct sigaction pipe_ {};
};

TEST(EspaceDeTravailLinux, DemarreLExecutableDuBundleDetache) {
  DossierTemporaire dossier;
  const std::string bundle =
      test::construireApplicationDeTest(dossier.chemin(), "Mirune.app", "cloud.mirune.bureau");
  ASSERT_FALSE(bundle.empty());
  const std::string executable = bundle + "/Contents/MacOS/Mirune";

  std::optional<IssueDOuverture> issue;
  {
    // What the caller has must not reach the application: a descriptor left without
    // close-on-exec, a blocked signal, an ignored one.
    Descripteur fuite(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(fuite.valide());
    SignauxDeLAppelant signaux;
    issue = ouvrir(bundle);
  }
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(*issue, std::nullopt) << (*issue)->description();

  const std::optional<test::RapportDeLancement> rapport = test::attendreRapport(executable);
  ASSERT_TRUE(rapport.has_value());
  // The argument list is just the executable's path, as argv[0].
  EXPECT_EQ(rapport->arguments, std::vector<std::string>{executable});
  // A session id equal to the pid means the child leads a session of its own.
  EXPECT_EQ(rapport->session, rapport->pid) << "not the leader of a session of its own";
  // Only 0, 1 and 2 are open, so fuite did not leak.
  EXPECT_EQ(rapport->descripteurs, (std::vector<int>{0, 1, 2}));
  for (const std::string& flux : rapport->flux) EXPECT_EQ(flux, "/dev/null");
  // The blocked set is reported in hexadecimal, so sixteen zeros mean no signal is blocked,
  // SIGUSR1 included.
  EXPECT_EQ(rapport->signauxBloques, "0000000000000000");
  // glibc's posix_spawn leaves its two internal signals (32 and 33, bits 31 and 32) ignored
  // in the child; the program's own C library takes them back when it needs them.
  const std::uint64_t internes = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
  // The ignored set is parsed from hexadecimal. "0000000180000000", for example, is 0x180000000,
  // which these two bits clear to 0.
  EXPECT_EQ(std::stoull(rapport->signauxIgnores, nullptr, 16) & ~internes, 0u)
      << rapport->signauxIgnores;
  EXPECT_EQ(rapport->dossierCourant, "/");
  // Compared entry by entry and in order, so the environment must pass through unchanged.
  std::vector<std::string> environnement;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environnement.emplace_back(*variable);
  }
  EXPECT_EQ(rapport->environnement, environnement);

  // It exits at once; no zombie may stay behind in the extension.
  EXPECT_TRUE(test::attendreRecolte(rapport->pid));
}

TEST(EspaceDeTravailLinux, RefuseCeQuiNEstPasUnExecutableDuBundle) {
  DossierTemporaire dossier;
  const std::string programme = test::cheminDeLApplicationDeTest();
  // Each case is a bundle in the temporary folder and the exact cause and errno expected for it.
  struct Cas {
    std::string quoi;
    std::string bundle;  // relative to the temporary folder
    ErreurDOuverture attendue;
  };
  std::vector<Cas> cas;
  // Writes an Info.plist that declares `executable` when one is given, and creates Contents/MacOS.
  // It returns the bundle's name for the case list.
  auto application = [&](std::string nom, std::optional<std::string> executable) {
    BundleDeTest bundle(dossier.sous(nom));
    bundle.identifiant("cloud.mirune.bureau");
    if (executable) bundle.executable(*executable);
    bundle.ecrire();
    ::mkdir(dossier.sous(nom + "/Contents/MacOS").c_str(), 0755);
    return nom;
  };
  // Writes a file inside the folder and gives it `mode`, so executable rights are set exactly.
  auto fichier = [&](const std::string& chemin, std::string_view contenu, mode_t mode) {
    ASSERT_TRUE(test::ecrireFichier(dossier.sous(chemin), contenu));
    ASSERT_EQ(::chmod(dossier.sous(chemin).c_str(), mode), 0);
  };

  ASSERT_TRUE(test::ecrireFichier(dossier.sous("Fichier.app"), "pas un dossier"));
  cas.push_back({"a file, not a folder", "Fichier.app", {Cause::pasUnBundle, 0}});
  cas.push_back({"nothing there", "Absente.app", {Cause::pasUnBundle, 0}});
  cas.push_back({"no executable declared",
                 application("SansNom.app", std::nullopt),
                 {Cause::executableNonDeclare, 0}});
  // Each of these names is refused before anything touches the disk: the first three by value, the
  // last two for holding "/". The three cases already listed make the bundles Nom3.app to
  // Nom7.app.
  for (const char* nom : {"", ".", "..", "../../Autre.app/Contents/MacOS/Mirune", "sous/Mirune"}) {
    const std::string bundle = "Nom" + std::to_string(cas.size()) + ".app";
    cas.push_back({"executable name \"" + std::string(nom) + "\"",
                   application(bundle, nom),
                   {Cause::nomDExecutableInvalide, 0}});
  }
  // The declared file was never written, so lstat fails with ENOENT.
  cas.push_back({"executable absent",
                 application("Absent.app", "Mirune"),
                 {Cause::executableInvalide, ENOENT}});
  ::mkdir(dossier.sous(application("Dossier.app", "Mirune") + "/Contents/MacOS/Mirune").c_str(),
          0755);
  // lstat finds a folder, for which the workspace itself picks EISDIR.
  cas.push_back({"executable is a folder", "Dossier.app", {Cause::executableInvalide, EISDIR}});
  fichier(application("NonExecutable.app", "Mirune") + "/Contents/MacOS/Mirune", "#", 0644);
  // A regular file with no execute bit fails the X_OK check with EACCES.
  cas.push_back({"executable without x", "NonExecutable.app", {Cause::executableInvalide, EACCES}});
  ASSERT_EQ(
      ::symlink(programme.c_str(),
                dossier.sous(application("Lien.app", "Mirune") + "/Contents/MacOS/Mirune").c_str()),
      0);
  // The link points to a real program, but lstat sees the link itself, which is not a regular
  // file, so the result is EACCES.
  cas.push_back({"executable is a symbolic link", "Lien.app", {Cause::executableInvalide, EACCES}});
  fichier(application("Dechet.app", "Mirune") + "/Contents/MacOS/Mirune", "pas un programme\n",
          0755);
  // The file is executable but not a program. exec fails with ENOEXEC, and since no shell retries
  // it, that errno reaches the completion.
  cas.push_back({"not a program (and no shell tries it as a script)",
                 "Dechet.app",
                 {Cause::lancementImpossible, ENOEXEC}});

  for (const Cas& c : cas) {
    const std::optional<IssueDOuverture> issue = ouvrir(dossier.sous(c.bundle));
    ASSERT_TRUE(issue.has_value()) << c.quoi;
    ASSERT_TRUE(issue->has_value()) << c.quoi << ": started";
    EXPECT_EQ(**issue, c.attendue) << c.quoi << ": " << (*issue)->description();
  }
  // A relative path is expected to be refused as not a bundle.
  EXPECT_EQ(ouvrir("relatif/Mirune.app"), IssueDOuverture(ErreurDOuverture{Cause::pasUnBundle, 0}));
}

// Through a systemd user unit: a stand-in for systemctl records its arguments and answers
// with the status the case wants. Started, the unit is the application; otherwise (failed,
// no systemctl, a name that is not a unit's, no answer within the deadline) the bundle's
// executable is started instead, and the completion is told which way was taken.
TEST(EspaceDeTravailLinux, PasseParLeServiceUtilisateurSinonLExecutable) {
  constexpr int muet = -2;  // systemctl waits for a user manager that never answers
  using enum VoieDOuverture;
  struct Cas {
    std::string quoi;
    std::string service;
    int statutDeSystemctl;  // -1: no systemctl at all
    bool systemctlAppele;
    bool executableLance;
    VoieDOuverture voie;
  } const cas[] = {
      {"unit started", "mirune.service", 0, true, false, service},
      {"unit that fails", "mirune.service", 5, true, true, executableApresEchec},
      {"systemd that does not answer", "mirune.service", muet, true, true, executableApresSilence},
      {"no systemctl", "mirune.service", -1, false, true, executableApresEchec},
      {"an option, not a unit", "--global.service", 0, false, true, executableApresEchec},
      {"not a service", "mirune.socket", 0, false, true, executableApresEchec},
      {"a space inside", "mi rune.service", 0, false, true, executableApresEchec},
      {"a pattern", "mirune*.service", 0, false, true, executableApresEchec},
      {"no unit", "", 0, false, true, executable},
  };
  int numero = 0;
  // Every case gets its own folder, so no arguments file or report carries over from an earlier
  // case.
  for (const Cas& c : cas) {
    DossierTemporaire dossier;
    const std::string bundle = test::construireApplicationDeTest(
        dossier.chemin(), "Mirune" + std::to_string(numero++) + ".app", "cloud.mirune.bureau");
    ASSERT_FALSE(bundle.empty());
    const std::string executable = bundle + "/Contents/MacOS/Mirune";
    const std::string systemctl = dossier.sous("systemctl");
    // Without a script at that path, starting systemctl fails, which counts as a failed unit.
    if (c.statutDeSystemctl != -1) {
      // exec replaces the shell with sleep, so the SIGKILL hits the waiting process itself and
      // nothing keeps running.
      const std::string fin = c.statutDeSystemctl == muet
                                  ? "exec sleep 600\n"
                                  : "exit " + std::to_string(c.statutDeSystemctl) + "\n";
      // The script writes each argument on its own line to its own path plus ".arguments", then
      // exits with the chosen status.
      ASSERT_TRUE(test::ecrireFichier(
          systemctl, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\n" + fin));
      ASSERT_EQ(::chmod(systemctl.c_str(), 0755), 0);
    }
    NSWorkspaceOpenConfiguration configuration;
    configuration.serviceUtilisateur = c.service;

    VoieDOuverture voie{};
    const std::optional<IssueDOuverture> issue = ouvrir(bundle, configuration, systemctl, &voie);
    ASSERT_TRUE(issue.has_value()) << c.quoi;
    // Every case ends with the application started one way or the other, so no case reports an
    // error.
    EXPECT_EQ(*issue, std::nullopt) << c.quoi << ": " << (*issue)->description();
    EXPECT_EQ(voie, c.voie) << c.quoi;
    const bool appele = ::access((systemctl + ".arguments").c_str(), F_OK) == 0;
    EXPECT_EQ(appele, c.systemctlAppele) << c.quoi;
    if (appele) {
      std::ifstream fichier(systemctl + ".arguments");
      std::vector<std::string> arguments;
      for (std::string ligne; std::getline(fichier, ligne);) arguments.push_back(ligne);
      // The "--" before the unit keeps systemctl from reading any name as an option.
      EXPECT_EQ(arguments, (std::vector<std::string>{"--user", "start", "--", c.service}))
          << c.quoi;
    }
    if (c.executableLance) {
      const std::optional<test::RapportDeLancement> rapport = test::attendreRapport(executable);
      ASSERT_TRUE(rapport.has_value()) << c.quoi;
      // The application reports and exits, and the opening thread must reap it.
      EXPECT_TRUE(test::attendreRecolte(rapport->pid)) << c.quoi;
    } else {
      // The completion came after systemctl's answer, and nothing else was started.
      EXPECT_NE(::access(test::cheminDuRapport(executable).c_str(), F_OK), 0) << c.quoi;
    }
  }
}

// The recorder keeps each opening and holds its completion until terminer. terminer runs the held
// completions on another thread and returns how many it ran. completerAussitot makes later
// openings complete at once.
TEST(EspaceDeTravailEnregistreur, EnregistreEtCompleteCommeLeTestLeVeut) {
  test::EspaceDeTravailEnregistreur espace;
  Temoin retenu;
  // The braces set activates and addsToRecentItems, leaving serviceUtilisateur empty, and the
  // recorder must keep them as given.
  espace.openApplication("/A.app", NSWorkspaceOpenConfiguration{true, false}, retenu.completion());
  ASSERT_EQ(espace.ouvertures().size(), 1u);
  EXPECT_EQ(espace.ouvertures()[0].chemin, "/A.app");
  EXPECT_EQ(espace.ouvertures()[0].configuration, (NSWorkspaceOpenConfiguration{true, false}));
  EXPECT_TRUE(retenu.issues().empty());  // held until terminer

  const ErreurDOuverture refus{Cause::lancementImpossible, EPERM};
  // The one held completion runs, with the refusal.
  EXPECT_EQ(espace.terminer(refus), 1u);
  EXPECT_TRUE(retenu.attendreLaFin());
  EXPECT_EQ(retenu.issues(), std::vector<IssueDOuverture>{refus});
  EXPECT_NE(retenu.fils().at(0), std::this_thread::get_id());

  espace.completerAussitot(std::nullopt);
  Temoin aussitot;
  espace.openApplication("/B.app", NSWorkspaceOpenConfiguration{}, aussitot.completion());
  EXPECT_TRUE(aussitot.attendreLaFin());
  EXPECT_EQ(aussitot.issues(), std::vector<IssueDOuverture>{std::nullopt});
  // Two completions in all: the refusal and the immediate one.
  EXPECT_TRUE(espace.attendreCompletions(2));
  EXPECT_EQ(espace.ouvertures().size(), 2u);
  // Nothing is held any more, so nothing runs.
  EXPECT_EQ(espace.terminer(std::nullopt), 0u);
}

}  // namespace
}  // namespace mirune
