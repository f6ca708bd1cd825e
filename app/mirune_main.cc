// Mirune: the reference desktop application (see app/application.h and app/README.md).
//
//   Mirune --racine <dossier> [--racine ...] [--groupe <groupe> | --conteneur <dossier>]
//          [--en-cours <secondes>]
//
// Prints one line when it listens, then one line per gesture on standard output; errors
// go to standard error. Runs until SIGTERM or SIGINT, then stops cleanly and exits 0.
// Exit status 2 for a bad command line, 1 when it cannot start.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/options.h"
#include "platform/bundle.h"
#include "platform/verrou.h"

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
  reglages.racines = std::move(std::get<Racines>(racines));
  if (options.enCours) {
    reglages.etats.enCours = std::chrono::duration_cast<EtatsDesFichiers::Duree>(
        std::chrono::duration<double>(*options.enCours));
  }
  auto demarree = Application::demarrer(
      std::move(reglages), [](std::string ligne) { ecrireLigne(STDOUT_FILENO, std::move(ligne)); });
  if (const Refus* refus = std::get_if<Refus>(&demarree)) return refuser(refus->phrase);
  const auto& application = std::get<std::unique_ptr<Application>>(demarree);

  ecrireLigne(STDOUT_FILENO, "Mirune écoute sur « " + application->prise() + " » (génération " +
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
  ecrireLigne(STDOUT_FILENO, "Mirune arrêtée");
  return 0;
}
