// Mirune: the reference desktop application (see app/application.h and app/README.md).
//
//   Mirune [--racine <dossier>...] [--groupe <groupe> | --conteneur <dossier>]
//          [--en-cours <secondes>]
//   Mirune --etats syncthing [--syncthing <config.xml>] [--groupe ... | --conteneur ...]
//
// Prints one line when it listens, then one line per gesture on standard output; errors
// go to standard error. Runs until SIGTERM or SIGINT, then stops cleanly and exits 0.
// Exit status 2 for a bad command line, 1 when it cannot start.
//
// Opened by the system (the extension launches it with no argument and its standard
// streams on /dev/null), it synchronises the folders it synchronised last time, read from
// the roots file it left in its container, and its lines can still be read: each one is
// also appended to "mirune.log" in the container, behind the local time it was written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/configuration_syncthing.h"
#include "app/horodatage.h"
#include "app/options.h"
#include "platform/base/bundle.h"
#include "platform/base/descripteur.h"
#include "platform/base/systeme.h"
#include "platform/base/verrou.h"
#include "protocol/protocole.h"

namespace {

using namespace mirune;

// Writes whole lines to a descriptor, one writer at a time, so that lines from several
// threads never mix. A closed output is ignored (SIGPIPE is ignored too).
void ecrireLigne(int fd, std::string ligne) {
  static Verrou verrou;
  ligne.push_back('\n');
  VerrouTenu tenu(verrou);
  std::string_view reste = ligne;
  while (!reste.empty()) {
    const ssize_t ecrits = ::write(fd, reste.data(), reste.size());
    if (ecrits < 0 && errno == EINTR) continue;
    if (ecrits <= 0) return;
    reste.remove_prefix(static_cast<std::size_t>(ecrits));
  }
}

// The container's log of visible lines, opened for appending; an invalid descriptor when
// it cannot be, or when something else than a regular file has its name (never followed,
// and a FIFO is never waited on).
Descripteur ouvrirLeJournal(const std::string& conteneur) {
  const std::string chemin = conteneur + "/mirune.log";
  Descripteur journal(::open(
      chemin.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat etat {};
  if (!journal.valide() || ::fstat(journal.get(), &etat) != 0 || !S_ISREG(etat.st_mode)) {
    return Descripteur();
  }
  return journal;
}

// Syncthing's configuration: the one named, or the user's own.
std::string configurationDeSyncthing(const std::optional<std::string>& nommee,
                                     const std::string& maison) {
  if (nommee) return *nommee;
  const char* etat = std::getenv("XDG_STATE_HOME");
  const char* configuration = std::getenv("XDG_CONFIG_HOME");
  return configurationDeSyncthingParDefaut(maison, etat ? etat : "",
                                           configuration ? configuration : "");
}

int refuser(const std::string& phrase) {
  ecrireLigne(STDERR_FILENO, "Mirune : " + phrase);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::variant<Options, Refus> lues = lireOptions(arguments);
  if (const Refus* refus = std::get_if<Refus>(&lues)) {
    ecrireLigne(STDERR_FILENO,
                "Mirune : " + refus->phrase + "\n" + std::string(aideDeLaLigneDeCommande()));
    return 2;
  }
  const Options& options = std::get<Options>(lues);
  if (options.aide) {
    ecrireLigne(STDOUT_FILENO, std::string(aideDeLaLigneDeCommande()));
    return 0;
  }
  if (options.version) {
    ecrireLigne(STDOUT_FILENO, "Mirune " MIRUNE_VERSION);
    return 0;
  }

  // Everything it creates is its user's alone. Signals are blocked before any thread
  // starts, so that every thread inherits the mask and sigwait() below takes them.
  ::umask(077);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t arret;
  sigemptyset(&arret);
  sigaddset(&arret, SIGTERM);
  sigaddset(&arret, SIGINT);
  pthread_sigmask(SIG_BLOCK, &arret, nullptr);

  std::variant<Racines, Refus> racines = preparerRacines(options.racines);
  if (const Refus* refus = std::get_if<Refus>(&racines)) return refuser(refus->phrase);
  const std::variant<std::string, Refus> conteneur =
      options.conteneur ? preparerConteneurExplicite(*options.conteneur)
                        : preparerConteneurDuGroupe(options.groupe.value_or(
                              groupeParDefaut(Bundle::principal()->identifiant())));
  if (const Refus* refus = std::get_if<Refus>(&conteneur)) return refuser(refus->phrase);

  Application::Reglages reglages;
  reglages.conteneur = std::get<std::string>(conteneur);
  // Without --racine, the folders of last time: starting with none would rewrite the
  // roots file empty and take every badge away from the extension.
  reglages.racines =
      options.racines.empty()
          ? Racines::lireFichier(reglages.conteneur + "/" + std::string(Protocole::fichierRacines))
          : std::move(std::get<Racines>(racines));
  const Descripteur journal = ouvrirLeJournal(reglages.conteneur);
  const auto annoncer = [&journal](std::string ligne) {
    if (journal.valide()) ecrireLigne(journal.get(), horodater(ligne));
    ecrireLigne(STDOUT_FILENO, std::move(ligne));
  };
  if (options.syncthing) {
    reglages.maison = dossierDeDepart().value_or("");
    reglages.syncthing = configurationDeSyncthing(options.configurationSyncthing, reglages.maison);
  }
  if (options.enCours) {
    reglages.etats.enCours = std::chrono::duration_cast<EtatsDesFichiers::Duree>(
        std::chrono::duration<double>(*options.enCours));
  }
  // What keeps the badges away (Syncthing out of reach, its key refused), said once per
  // change: on standard error, which the user service sends to the journal, and in the log.
  const auto signaler = [&journal](std::string phrase) {
    if (journal.valide()) ecrireLigne(journal.get(), horodater(phrase));
    ecrireLigne(STDERR_FILENO, "Mirune : " + phrase);
  };
  auto demarree = Application::demarrer(std::move(reglages), annoncer, signaler);
  if (const Refus* refus = std::get_if<Refus>(&demarree)) return refuser(refus->phrase);
  const auto& application = std::get<std::unique_ptr<Application>>(demarree);

  annoncer("Mirune écoute sur « " + application->prise() + " » (génération " +
           std::to_string(application->generation()) + ")");
  if (application->nonSurveilles() > 0) {
    ecrireLigne(STDERR_FILENO, "Mirune : " + std::to_string(application->nonSurveilles()) +
                                   " dossier(s) ne peuvent être surveillés : leurs changements "
                                   "ne seront pas vus");
  }

  int signal = 0;
  while (sigwait(&arret, &signal) != 0) {
  }
  application->arreter();
  annoncer("Mirune arrêtée");
  return 0;
}
