// Scenario: the demo's story, played with the three real processes: the application
// (Mirune, from its installed bundle), the terminal Finder (finder-terminal --json) and the
// extension's process it starts from the bundle inside the application. Each step drives
// them as a user would and waits, within a bound, for what must follow:
//
//   1. a demo folder with one file or folder for each badge;
//   2. the application starts on it, from its bundle;
//   3. the terminal Finder starts the extension: its start sentence, then "relié";
//   4. ls lists the folder, each item with its badge;
//   5. a file is written: its badge goes to "en-cours", then back to "a-jour" (pushes);
//   6. the application quits: "coupé", every badge cleared, and the extension keeps
//      trying ("l'application n'est pas ouverte...");
//   7. a menu gesture while it is closed: the extension opens the application from its
//      bundle, the link comes back, and the gesture reaches it (its line in mirune.log);
//   8. every badge comes back, and ls shows them again;
//   9. the Finder quits, the extension ends, the application is stopped: nothing is left
//      running from the bundle, and no socket is left in the container.
//
// What it sees goes to a Recit as it comes: the steps, the extension's log sentences
// (from the Finder's "journal" effects), the application's lines (from its log in the
// container), and what was not seen. A sentence the extension logs at level error fails
// the step that sees it.
//
// The caller installs the bundles and reserves the container (ReservationDuConteneur);
// the scenario makes its folder in `dossierDeTravail`. It makes its process the reaper of
// orphans, so that the application the extension opened comes back to it once the
// extension has gone.
//
// Threads: one owner thread runs the steps and arreterTout(); interrompre() may be called
// from any thread (a signal handler's thread). The readers of the processes' outputs
// record what they see under the scenario's lock and tell the Recit after releasing it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/enfant.h"
#include "packaging/ligne_du_finder.h"
#include "packaging/recit.h"
#include "packaging/suivi_du_journal.h"
#include "platform/base/descripteur.h"
#include "platform/base/verrou.h"

namespace mirune::demo {

// What keeps the scenario from working on this machine, in French: a kernel that gives no
// pidfd of a socket's peer at all (neither SO_PEERPIDFD, Linux 6.5 and later, nor
// pidfd_open, 5.3 and later), without which the extension refuses every application, by
// design. Nothing when it can be played.
std::optional<std::string> obstacleSurCetteMachine();

struct ReglagesDuScenario {
  std::string application;       // the installed Mirune.app, its extension inside
  std::string finderTerminal;    // the finder-terminal program
  std::string conteneur;         // the group container, reserved by the caller
  std::string dossierDeTravail;  // an empty private folder, for the demo folder
  // The longest wait of any step (the extension may take 10 s to answer a menu; a link
  // retries after 5 s).
  std::chrono::milliseconds delai{30000};
};

class Scenario {
 public:
  Scenario(ReglagesDuScenario reglages, Recit& recit);
  // arreterTout().
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // Every step in order, stopping at the first that fails; then terminer() when all went
  // well, arreterTout() otherwise. True when every step was seen.
  bool jouer();

  // The steps, in order; each gives true when everything it waits for was seen,
  // otherwise tells the Recit what was not.
  bool preparerLeDossier();
  bool demarrerLApplication();
  bool demarrerLeFinder();
  bool listerLeDossier();
  bool changerUnFichier();
  bool quitterLApplication();
  bool ouvrirLApplicationParUnGeste();
  bool retrouverLesPastilles();
  // Quits the Finder (the extension ends with it) and stops the application, then checks
  // that they ended cleanly and that nothing is left (see resteDesProcessus).
  bool terminer();

  // Stops whatever still runs, in order: the Finder, the extension, the application
  // started here, any application running from the bundle. Gives what is left or went
  // wrong (nothing when all is clean). Idempotent.
  std::vector<std::string> arreterTout();
  // What is left: a process running from the bundle, the Finder or the extension still
  // alive, a socket file in the container.
  std::vector<std::string> resteDesProcessus();

  // Makes the current wait give up (and every later one). Any thread.
  void interrompre();

  // For the tests of processes killed mid-way: the pids, and checks of what must follow.
  pid_t pidDeLExtension() const { return pidExtension_; }
  pid_t pidDeLApplication() const;
  // The Finder killed, and its end complete: the Finder's files close before the kernel
  // hands its children on, so its extension, which sees its channel close, may end while
  // still the Finder's child; once the Finder is reaped, it has come to this process.
  bool tuerLeFinder();
  // The extension's process ends within the bound (its host gone); its wait status when
  // it came to this process (the reaper) rather than to its own parent.
  bool attendreLaFinDeLExtension(std::optional<int>& statut);
  // The Finder reports that its extension ended without being asked, then exits 3.
  bool attendreLaFinInattendueDeLExtension(int signal);
  // The link's "coupé", then every badge cleared.
  bool attendreLaCoupure();

  // For the tests that put a peer of their own on the socket between two steps: a mark in
  // the Finder's lines, the demo folder (by its real path, once made), the extension's log
  // sentence `phrase` after the mark (a sentence at level error fails), whether the
  // extension's process (the one the Finder started) still runs, and the return of the
  // application: it starts again, the link comes back to it, and so does every badge.
  std::size_t repere() const { return lignesDuFinder(); }
  const std::string& dossierDeDemonstration() const { return dossier_; }
  bool attendreLaPhrase(std::string_view phrase, std::size_t depuis);
  bool extensionEnVie() const;
  bool revenirALApplication();
  // After an upgrade: the application the extension opened, left running from a program
  // no longer on disk, ends by itself (its last lines, then its end, reaped here); then the
  // bundle's application starts, as postinst has each user's manager do: the link comes
  // back to it, and every badge.
  bool remplacerLApplication();

 private:
  using Echeance = std::chrono::steady_clock::time_point;
  struct Observations {
    std::vector<LigneDuFinder> finder;            // every line of the Finder, in order
    std::vector<std::string> application;         // every line of the application's log
    std::map<std::string, std::string> libelles;  // badge labels by identifier
    bool finDuFinder = false;                     // the Finder's output has ended
    bool relanceAnnoncee = false;  // the Finder starts its extension again once it ends
  };
  using Critere = std::function<bool(const Observations&)>;

  // Waits until `critere` holds over what was observed. Gives up (telling the Recit
  // "<quoi> : pas vu") at the bound, on an interruption, on a log sentence at level error
  // after `depuis` (unless `erreursAdmises`), or when the Finder's output ends first
  // (unless `finAdmise`).
  bool attendre(std::string_view quoi, std::size_t depuis, const Critere& critere,
                bool finAdmise = false, bool erreursAdmises = false);
  // Sends one command line to the Finder.
  bool commande(const std::string& ligne);
  // Runs ls and checks each expected item's badge; with `attendues`, the badges are the
  // expected ones (false: none at all).
  bool lister(bool attendues);
  std::size_t lignesDuFinder() const;
  std::size_t lignesDeLApplication() const;
  std::string libelle(const std::string& identifiant) const;
  std::string chemin(std::string_view nom) const { return dossier_ + "/" + std::string(nom); }

  void surLigneDuFinder(std::string texte);
  void surLigneDeLApplication(std::string ligne);

  const ReglagesDuScenario reglages_;
  Recit& recit_;
  const std::string executable_;  // Contents/MacOS/Mirune of the installed bundle
  const std::string extension_;   // the .appex inside it
  const std::string prise_;       // the socket in the container
  std::string dossier_;           // the demo folder, by its real path

  std::unique_ptr<SuiviDuJournal> journal_;
  std::unique_ptr<Enfant> application_;
  std::unique_ptr<Enfant> finder_;
  pid_t pidExtension_ = 0;
  Descripteur pidfdExtension_;
  pid_t pidRouverte_ = 0;          // the application the extension opened
  std::size_t depuisLeGeste_ = 0;  // the Finder's lines before the link came back (step 7)
  bool arrete_ = false;

  mutable Verrou verrou_;
  Condition changement_;
  Observations observations_ GUARDED_BY(verrou_);
  bool interrompu_ GUARDED_BY(verrou_) = false;
};

}  // namespace mirune::demo
