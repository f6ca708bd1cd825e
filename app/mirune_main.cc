// Mirune: the reference desktop application (see app/application.h and app/README.md).
//
//   Mirune [--racine <dossier>...] [--groupe <groupe> | --conteneur <dossier>]
//          [--en-cours <secondes>]
//
// Prints one line when it listens, then one line per gesture on standard output; errors
// go to standard error. Runs until SIGTERM or SIGINT, then stops cleanly and exits 0.
// Exit status 2 for a bad command line, 1 when it cannot start.
//
// Opened by the system (the extension launches it with no argument and its standard
// streams on /dev/null), it synchronises the folders it synchronised last time, read from
// the roots file it left in its container, and its lines can still be read: each one is
// also appended to "mirune.log" in the container, behind the local time it was written,
// and each error goes there and to the systemd journal too (app/sorties.h).
#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/configuration_syncthing.h"
#include "app/fichier_des_racines.h"
#include "app/options.h"
#include "app/programme_sur_le_disque.h"
#include "app/sorties.h"
#include "mirune/version.h"
#include "platform/base/bundle.h"
#include "platform/base/descripteur.h"
#include "platform/base/systeme.h"

namespace {

using namespace mirune;

// Syncthing's configuration: the one named, or the user's own.
std::string configurationDeSyncthing(const std::optional<std::string>& nommee,
                                     const std::string& maison) {
  if (nommee) return *nommee;
  const char* etat = std::getenv("XDG_STATE_HOME");
  const char* configuration = std::getenv("XDG_CONFIG_HOME");
  return configurationDeSyncthingParDefaut(maison, etat ? etat : "",
                                           configuration ? configuration : "");
}

// Cannot start: standard error, the journal, and "mirune.log" once the container is known.
int refuser(const Sorties& sorties, const std::string& phrase) {
  sorties.signalerErreur(phrase);
  return 1;
}

// Until SIGTERM or SIGINT (blocked in every thread), or until the program is no longer on
// disk: an upgrade replaced it, or a removal took it (app/programme_sur_le_disque.h).
void attendreLaFin(const sigset_t& arret, const Sorties& sorties) {
  std::optional<ProgrammeSurLeDisque> programme = ProgrammeSurLeDisque::surveiller();
  const Descripteur signaux(::signalfd(-1, &arret, SFD_CLOEXEC));
  if (!signaux.valide()) programme.reset();  // sigwait() below, the program unwatched
  while (programme) {
    if (programme->disparu()) {
      sorties.annoncer(std::string(phraseDuProgrammeDisparu));
      return;
    }
    pollfd attentes[] = {{signaux.get(), POLLIN, 0}, {programme->descripteur(), POLLIN, 0}};
    if (::poll(attentes, 2, -1) < 0 && errno != EINTR) break;
    if (attentes[0].revents != 0) return;
  }
  int signal = 0;
  while (sigwait(&arret, &signal) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything may start OpenSSL: it reads no configuration, so neither OPENSSL_CONF
  // nor a file of the user can make it load a module after the extension checked us.
  // Asked once, this holds for every later start of OpenSSL in the process.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  Sorties sorties;
  const std::variant<Options, Refus> lues = lireOptions(arguments);
  if (const Refus* refus = std::get_if<Refus>(&lues)) {
    sorties.signalerErreur(refus->phrase, aideDeLaLigneDeCommande());
    return 2;
  }
  const Options& options = std::get<Options>(lues);
  if (options.aide) {
    sorties.annoncer(std::string(aideDeLaLigneDeCommande()));
    return 0;
  }
  if (options.version) {
    sorties.annoncer("Mirune " MIRUNE_VERSION);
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
  if (const Refus* refus = std::get_if<Refus>(&racines)) return refuser(sorties, refus->phrase);
  const std::variant<std::string, Refus> conteneur =
      options.conteneur ? preparerConteneurExplicite(*options.conteneur)
                        : preparerConteneurDuGroupe(options.groupe.value_or(
                              groupeParDefaut(Bundle::principal()->identifiant())));
  if (const Refus* refus = std::get_if<Refus>(&conteneur)) return refuser(sorties, refus->phrase);

  Application::Reglages reglages;
  reglages.conteneur = std::get<std::string>(conteneur);
  sorties.ouvrirLeJournalDuConteneur(reglages.conteneur);
  if (options.racines.empty()) {
    // Without --racine, the folders of last time. A file that is there but cannot be
    // read is still the user's list: it is kept, never rewritten empty.
    RacinesDeLaDerniereFois derniereFois = lireFichierDesRacines(reglages.conteneur);
    reglages.racines = std::move(derniereFois.racines);
    if (derniereFois.pourquoiGarde) {
      reglages.garderLeFichierDesRacines = true;
      sorties.signalerErreur(phraseDuFichierGarde(reglages.conteneur, *derniereFois.pourquoiGarde));
    }
  } else {
    reglages.racines = std::move(std::get<Racines>(racines));
  }
  const auto annoncer = [&sorties](std::string ligne) { sorties.annoncer(std::move(ligne)); };
  if (options.enCours) {
    reglages.etats.enCours = std::chrono::duration_cast<EtatsDesFichiers::Duree>(
        std::chrono::duration<double>(*options.enCours));
  }
  if (options.syncthing) {
    reglages.maison = dossierDeDepart().value_or("");
    reglages.syncthing = configurationDeSyncthing(options.configurationSyncthing, reglages.maison);
  }
  // What keeps the badges away (Syncthing out of reach, its key refused), said once per
  // change: standard error (the user service's journal), the journal and "mirune.log".
  const auto signaler = [&sorties](std::string phrase) { sorties.signalerErreur(phrase); };
  auto demarree = Application::demarrer(std::move(reglages), annoncer, signaler);
  if (const Refus* refus = std::get_if<Refus>(&demarree)) return refuser(sorties, refus->phrase);
  const auto& application = std::get<std::unique_ptr<Application>>(demarree);

  annoncer("Mirune écoute sur « " + application->prise() + " » (génération " +
           std::to_string(application->generation()) + ")");
  if (application->nonSurveilles() > 0) {
    sorties.signalerErreur(std::to_string(application->nonSurveilles()) +
                           " dossier(s) ne peuvent être surveillés : leurs changements ne seront "
                           "pas vus");
  }

  attendreLaFin(arret, sorties);
  application->arreter();
  annoncer("Mirune arrêtée");
  return 0;
}
