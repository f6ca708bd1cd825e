// The scenario's machinery: what the processes' outputs tell, the bounded waits, and
// stopping everything. The steps themselves are in etapes_du_scenario.cc.
#include "packaging/scenario.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "packaging/installation.h"
#include "packaging/lignes_observees.h"
#include "packaging/reservation_du_conteneur.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/processus.h"
#include "platform/signature/jeton_pair.h"

namespace mirune::demo {
namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace observees;

// Wraps in French quotation marks with their spaces, for example "abc" becomes "« abc »".
std::string entreGuillemets(std::string_view texte) { return "« " + std::string(texte) + " »"; }

// A pidfd becomes readable once its process has ended; a zero timeout only checks, so this is true
// only when the end has already happened, and a poll error counts as not ended.
bool termine(const Descripteur& pidfd) {
  pollfd attente{pidfd.get(), POLLIN, 0};
  return ::poll(&attente, 1, 0) > 0;
}

}  // namespace

// Asks for the peer's token on one end of a connected pair within this very process; when it is
// read, the kernel gives what the extension needs and nothing stands in the way. Both ends are
// closed by their Descripteurs on every return.
std::optional<std::string> obstacleSurCetteMachine() {
  int paire[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) {
    return std::string("socketpair : ") + texteDeLErreur(errno);
  }
  const Descripteur un(paire[0]);
  const Descripteur autre(paire[1]);
  if (lireJetonDuPair(un.get())) return std::nullopt;
  utsname systeme{};
  ::uname(&systeme);
  return std::string("ce noyau (Linux ") + systeme.release +
         ") ne donne aucun pidfd du pair d'une prise (ni SO_PEERPIDFD, ni pidfd_open, Linux "
         "5.3 et après) : l'extension y refuse toute application, par conception";
}

Scenario::Scenario(ReglagesDuScenario reglages, Recit& recit)
    : reglages_(std::move(reglages)),
      recit_(recit),
      executable_(reglages_.application + "/Contents/MacOS/Mirune"),
      extension_(reglages_.application + "/Contents/PlugIns/MiruneFinder.appex"),
      prise_(reglages_.conteneur + "/finder.sock") {
  // Done in the constructor, before any child is started, so that an application the extension
  // opens comes back to this process once the extension has gone.
  devenirLeRecuperateur();
}

Scenario::~Scenario() { arreterTout(); }

bool Scenario::jouer() {
  // The && chain short-circuits: the first step giving false stops the rest, and terminer() runs
  // only after every other step was seen.
  const bool vu = preparerLeDossier() && demarrerLApplication() && demarrerLeFinder() &&
                  listerLeDossier() && changerUnFichier() && quitterLApplication() &&
                  ouvrirLApplicationParUnGeste() && retrouverLesPastilles() && terminer();
  if (!vu) {
    // Each leftover that arreterTout() reports becomes its own failure line in the Recit.
    for (const std::string& reste : arreterTout()) recit_.echec(reste);
  }
  return vu;
}

// --- Observations -------------------------------------------------------------------

void Scenario::surLigneDuFinder(std::string texte) {
  // Each line is recorded under the lock and wakes the waiters; the Recit is told only after the
  // lock is released, from copies taken before the line is moved into the vector, since it cannot
  // be read after the move.
  LigneDuFinder ligne = lireLigneDuFinder(texte);
  const LigneDuFinder::Genre genre = ligne.genre;
  const std::string mot = ligne.mot;
  std::string niveau, phrase, raison;
  std::optional<std::int64_t> code, signal;
  bool attendue = false;
  {
    VerrouTenu tenu(verrou_);
    if (genre == LigneDuFinder::Genre::effet && mot == "image") {
      // Labels are kept by identifier so that libelle() can name a badge later.
      observations_.libelles[ligne.identifiant] = ligne.libelle;
    }
    // The extension's end ends the Finder, unless the Finder said first that it starts the
    // extension again (its bundle was replaced).
    if (genre == LigneDuFinder::Genre::evenement && mot == "bundle-remplace") {
      observations_.relanceAnnoncee = true;
    }
    if (genre == LigneDuFinder::Genre::evenement && mot == "fin") {
      // exchange clears the announcement, so one "bundle-remplace" excuses exactly one "fin".
      // Example: bundle-remplace then fin leaves finDuFinder false; a second fin sets it true.
      observations_.finDuFinder = !std::exchange(observations_.relanceAnnoncee, false);
    }
    niveau = ligne.niveau;
    phrase = ligne.phrase;
    raison = ligne.raison;
    code = ligne.code;
    signal = ligne.signal;
    attendue = ligne.attendue;
    observations_.finder.push_back(std::move(ligne));
    // Every waiter in attendre() re-checks its criterion against the new line.
    changement_.reveillerTous();
  }
  if (genre == LigneDuFinder::Genre::effet && mot == "journal") {
    recit_.journal(niveau, phrase);
  } else if (genre == LigneDuFinder::Genre::evenement && mot == "fin") {
    // The code when the extension exited, otherwise its signal; attendue tells whether the Finder
    // had asked it to end.
    recit_.constat(std::string("le Finder voit l'extension finir (") +
                   (code ? "code " + std::to_string(*code) : "signal " + std::to_string(*signal)) +
                   (attendue ? ", à sa demande)" : ", sans l'avoir demandé)"));
  } else if (genre == LigneDuFinder::Genre::evenement) {
    recit_.diagnostic("finder-terminal", texte);
  } else if (genre == LigneDuFinder::Genre::illisible) {
    recit_.diagnostic("finder-terminal, ligne illisible", texte);
  }
}

// Same order as the Finder's lines: recorded and waiters woken under the lock, then the Recit told
// outside it.
void Scenario::surLigneDeLApplication(std::string ligne) {
  {
    VerrouTenu tenu(verrou_);
    observations_.application.push_back(ligne);
    changement_.reveillerTous();
  }
  recit_.application(ligne);
}

std::size_t Scenario::lignesDuFinder() const {
  VerrouTenu tenu(verrou_);
  return observations_.finder.size();
}

std::size_t Scenario::lignesDeLApplication() const {
  VerrouTenu tenu(verrou_);
  return observations_.application.size();
}

// An empty identifier reads "(aucune)"; an identifier with no recorded label is given back
// unchanged.
std::string Scenario::libelle(const std::string& identifiant) const {
  if (identifiant.empty()) return "(aucune)";
  VerrouTenu tenu(verrou_);
  const auto trouve = observations_.libelles.find(identifiant);
  return trouve == observations_.libelles.end() ? identifiant : trouve->second;
}

void Scenario::interrompre() {
  VerrouTenu tenu(verrou_);
  // Nothing shown here resets the flag, so every later attendre() gives up too.
  interrompu_ = true;
  changement_.reveillerTous();
}

bool Scenario::attendre(std::string_view quoi, std::size_t depuis, const Critere& critere,
                        bool finAdmise, bool erreursAdmises) {
  // The deadline is fixed once, so wake-ups do not extend it; with the default 30000 ms, a timeout
  // reads "rien après 30 s".
  const auto echeance = Horloge::now() + reglages_.delai;
  std::string raison;
  {
    VerrouTenu tenu(verrou_);
    for (;;) {
      // The criterion is checked before any reason to give up, so something seen alongside an
      // error or the Finder's end still counts.
      if (critere(observations_)) return true;
      if (interrompu_) {
        raison = "interrompu";
        break;
      }
      if (!erreursAdmises) {
        const LigneDuFinder* erreur =
            trouver(observations_.finder, depuis, [](const LigneDuFinder& ligne) {
              return ligne.genre == LigneDuFinder::Genre::effet && ligne.mot == "journal" &&
                     ligne.niveau == "erreur";
            });
        if (erreur != nullptr) {
          raison = "l'extension a écrit une erreur : " + erreur->phrase;
          break;
        }
      }
      // The Finder's end is seen by its last line, or by its process (a pidfd, polled
      // at each wake-up: this runs on the owner's thread, which owns the Finder).
      if (!finAdmise &&
          (observations_.finDuFinder || (finder_ && finder_->attendreLaFin(Horloge::now())))) {
        raison = "le Finder en terminal s'est arrêté";
        break;
      }
      const auto maintenant = Horloge::now();
      if (maintenant >= echeance) {
        raison = "rien après " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(reglages_.delai).count()) +
                 " s";
        break;
      }
      // Sleeps at most 250 ms at a time, so the Finder's process is checked again even when no
      // line arrives.
      changement_.attendreJusqua(verrou_, std::min(echeance, maintenant + 250ms));
    }
  }
  // Reported after the lock is released, from the reason chosen inside it.
  recit_.echec(std::string(quoi) + " : pas vu (" + raison + ")");
  return false;
}

bool Scenario::commande(const std::string& ligne) {
  // One command per line, so a newline is appended; with no Finder running, this fails in the same
  // way as a failed write.
  if (finder_ && finder_->ecrire(ligne + "\n")) return true;
  recit_.echec("le Finder en terminal ne reçoit plus de commandes");
  return false;
}

// --- Stopping and checking ------------------------------------------------------------

bool Scenario::tuerLeFinder() {
  // SIGKILL, then the end awaited within the bound; statut() afterwards completes the end, and its
  // value is not used here.
  if (!finder_ || !finder_->signaler(SIGKILL)) return false;
  if (!finder_->attendreLaFin(Horloge::now() + reglages_.delai)) return false;
  finder_->statut();
  return true;
}

// 0 when no application was started here.
pid_t Scenario::pidDeLApplication() const { return application_ ? application_->pid() : 0; }

bool Scenario::attendreLaFinDeLExtension(std::optional<int>& statut) {
  // Without a pidfd there is nothing to wait for, which counts as ended.
  if (!pidfdExtension_.valide()) return true;
  pollfd attente{pidfdExtension_.get(), POLLIN, 0};
  // reglages_.delai is in milliseconds, the unit poll takes; with the default, 30000.
  const int delai = static_cast<int>(reglages_.delai.count());
  if (::poll(&attente, 1, delai) <= 0) {
    recit_.echec("l'extension (processus " + std::to_string(pidExtension_) +
                 ") tourne encore sans son hôte");
    return false;
  }
  int etat = 0;
  // Reaped here only when it came to this process, the reaper of orphans.
  if (::waitpid(pidExtension_, &etat, WNOHANG) == pidExtension_) statut = etat;
  // Closing the pidfd makes extensionEnVie() false and lets arreterTout() and resteDesProcessus()
  // skip the extension from then on.
  pidfdExtension_.fermer();
  return true;
}

bool Scenario::attendreLaPhrase(std::string_view phrase, std::size_t depuis) {
  return attendre(entreGuillemets(phrase), depuis, [&](const Observations& vus) {
    // The default of attendre() applies: an error sentence after depuis fails this wait.
    return phraseDuJournal(vus.finder, depuis, phrase) != nullptr;
  });
}

bool Scenario::extensionEnVie() const {
  return pidfdExtension_.valide() && !termine(pidfdExtension_);
}

bool Scenario::attendreLaFinInattendueDeLExtension(int signal) {
  // From the first line on, since the end may have come before any mark was taken.
  const std::size_t depuis = 0;
  if (!attendre(
          "la fin inattendue de l'extension", depuis,
          [&](const Observations& vus) {
            return trouver(vus.finder, depuis, [&](const LigneDuFinder& l) {
                     return l.genre == LigneDuFinder::Genre::evenement && l.mot == "fin" &&
                            !l.attendue && l.signal == signal;
                   }) != nullptr;
          },
          true)) {
    return false;
  }
  if (!finder_ || !finder_->attendreLaFin(Horloge::now() + reglages_.delai)) {
    recit_.echec("le Finder en terminal ne s'arrête pas après son extension");
    return false;
  }
  const int statut = finder_->arreter();
  recit_.constat("le Finder en terminal est sorti (" + decrireStatut(statut) + ")");
  // Only a normal exit with code 3 counts; a death by signal or any other code fails.
  return WIFEXITED(statut) && WEXITSTATUS(statut) == 3;
}

std::vector<std::string> Scenario::arreterTout() {
  // arrete_ makes later calls skip the stopping and only report what is left.
  if (!arrete_) {
    arrete_ = true;
    if (finder_) {
      // Asked first, as a user would; the extension ends with its channel.
      if (!finder_->attendreLaFin(Horloge::now())) {
        finder_->ecrire("{\"commande\":\"quitter\"}\n");
        finder_->fermerLEntree();
        finder_->attendreLaFin(Horloge::now() + Enfant::delaiDArret);
      }
      finder_->arreter();
    }
    if (pidfdExtension_.valide()) {
      pollfd attente{pidfdExtension_.get(), POLLIN, 0};
      // Waits up to delaiDArret for the extension to end by itself; only then SIGKILL through the
      // pidfd, with one more wait.
      if (::poll(&attente, 1, static_cast<int>(Enfant::delaiDArret.count())) <= 0) {
        signalerParPidfd(pidfdExtension_.get(), SIGKILL);
        ::poll(&attente, 1, static_cast<int>(Enfant::delaiDArret.count()));
      }
      ::waitpid(pidExtension_, nullptr, WNOHANG);
    }
    if (application_) application_->arreter();
    // Also catches an application the extension opened, which was not started here.
    arreterLesProcessusLancesDepuis(reglages_.application, Enfant::delaiDArret);
    journal_.reset();  // after the applications, so that their last lines are read
  }
  return resteDesProcessus();
}

std::vector<std::string> Scenario::resteDesProcessus() {
  // Nothing here waits: each check looks at the state as it is now.
  std::vector<std::string> restes;
  for (const pid_t pid : processusLancesDepuis(reglages_.application)) {
    restes.push_back("un processus tourne encore depuis le bundle : " + std::to_string(pid));
  }
  if (finder_ && !finder_->attendreLaFin(Horloge::now())) {
    restes.push_back("le Finder en terminal tourne encore : " + std::to_string(finder_->pid()));
  }
  if (pidfdExtension_.valide() && !termine(pidfdExtension_)) {
    restes.push_back("l'extension tourne encore : " + std::to_string(pidExtension_));
  }
  // A pid here means something still listens on the container's socket.
  if (const auto pid = programmeALEcoute(prise_)) {
    restes.push_back("un programme écoute encore sur " + entreGuillemets(prise_) + " : " +
                     std::to_string(*pid));
  }
  // A child that ended but was not reaped would stay as a zombie.
  siginfo_t info{};
  // WNOWAIT looks without reaping, so the zombie is reported but left; info is zeroed, so si_pid
  // stays 0 when WNOHANG finds no ended child, and with no children at all waitid fails and
  // nothing is added.
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    restes.push_back("un processus fini n'a pas été récolté : " + std::to_string(info.si_pid));
  }
  return restes;
}

}  // namespace mirune::demo
