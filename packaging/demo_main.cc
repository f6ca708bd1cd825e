// mirune-demo: the demo (scripts/demo.sh builds it and runs it). It installs Mirune.app,
// with its Finder extension inside, for the current user in
// <home>/.local/share/mirune/Mirune.app, reserves the application group's container, makes
// a demo folder in a temporary folder, and plays the scenario (packaging/scenario.h) with
// the application, the terminal Finder and the extension, telling each step and the log
// sentences as they come. At the end, or on Ctrl-C, it stops everything it started and
// removes what it installed and made.
//
//   mirune-demo [--bundles <dossier>] [--finder <finder-terminal>] [--bavard]
//
// --bundles: the folder holding the built Mirune.app (this build's by default); --finder:
// the terminal Finder (this build's); --bavard: also shows what the processes write on
// their error output as it comes (otherwise only with a failure).
//
// Exit status: 0 when every step was seen and all was cleaned up; 1 otherwise; 2 for a
// wrong command line; 130 when interrupted.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extension/configuration.h"
#include "mirune/version.h"
#include "packaging/installation.h"
#include "packaging/recit.h"
#include "packaging/reservation_du_conteneur.h"
#include "packaging/scenario.h"
#include "platform/base/bundle.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/systeme.h"
#include "platform/base/verrou.h"
#include "platform/signature/politique_de_confiance.h"

namespace {

using namespace mirune;
using namespace mirune::demo;
using namespace std::chrono_literals;

constexpr const char* usage =
    "usage : mirune-demo [--bundles <dossier>] [--finder <finder-terminal>] [--bavard]\n"
    "        mirune-demo --help | --version\n";

constexpr const char* aide =
    "\n"
    "La démonstration de l'extension du Finder, avec les trois vrais programmes :\n"
    "installe Mirune.app (l'extension dedans) pour l'utilisateur dans\n"
    "~/.local/share/mirune/Mirune.app, réserve le conteneur du groupe d'applications, crée\n"
    "un dossier de démonstration, puis joue le scénario en racontant chaque étape avec les\n"
    "phrases du journal de l'extension ([journal]) et les lignes de l'application\n"
    "([Mirune]) : pastilles, écriture d'un fichier, application quittée puis rouverte par\n"
    "l'extension pour un geste du menu. À la fin, ou sur Ctrl-C, arrête tout ce qu'elle a\n"
    "lancé et retire ce qu'elle a installé et créé.\n"
    "\n"
    "  --bundles <dossier>          le dossier de Mirune.app (celui de cette construction)\n"
    "  --finder <finder-terminal>   le Finder en terminal (celui de cette construction)\n"
    "  --bavard                     montre aussi la sortie d'erreur des programmes\n"
    "  -h, --help                   cette aide\n"
    "  --version                    la version\n"
    "\n"
    "Code de sortie : 0 chaque étape a été vue et tout est rangé ; 1 sinon ; 2 ligne de\n"
    "commande fausse ; 130 interrompue.\n";

// Mirune.app installed for the user: the folders on the way that did not exist are made
// (mode 0700), and removed at the end when they are empty again.
class InstallationPourLUtilisateur {
 public:
  static std::variant<std::unique_ptr<InstallationPourLUtilisateur>, std::string> installer(
      const std::string& maison, const std::string& bundle) {
    std::unique_ptr<InstallationPourLUtilisateur> installation(new InstallationPourLUtilisateur);
    std::string dossier = maison;
    for (const char* nom : {".local", "share", "mirune"}) {
      dossier += std::string("/") + nom;
      if (::mkdir(dossier.c_str(), 0700) == 0) {
        installation->crees_.push_back(dossier);
      } else if (errno != EEXIST) {
        return "« " + dossier + " » : " + texteDeLErreur(errno);
      }
    }
    const std::string chemin = dossier + "/Mirune.app";
    // An earlier copy is replaced, unless something runs from it.
    if (const auto enCours = processusLancesDepuis(chemin); !enCours.empty()) {
      return "l'application installée dans « " + chemin + " » tourne (processus " +
             std::to_string(enCours.front()) + ") : quittez-la d'abord";
    }
    supprimerLArbre(chemin);
    if (auto raison = copierLeBundle(bundle, chemin)) return *raison;
    installation->chemin_ = chemin;
    return installation;
  }

  ~InstallationPourLUtilisateur() { desinstaller(); }

  const std::string& chemin() const { return chemin_; }

  bool desinstaller() {
    bool fait = chemin_.empty() || supprimerLArbre(chemin_);
    chemin_.clear();
    for (auto dossier = crees_.rbegin(); dossier != crees_.rend(); ++dossier) {
      ::rmdir(dossier->c_str());  // left when something else came into it
    }
    crees_.clear();
    return fait;
  }

 private:
  InstallationPourLUtilisateur() = default;
  std::string chemin_;
  std::vector<std::string> crees_;
};

// A private temporary folder, removed with its content.
class DossierDeTravail {
 public:
  DossierDeTravail() {
    const char* tmp = std::getenv("TMPDIR");
    std::string modele =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/mirune-demo-XXXXXX";
    if (::mkdtemp(modele.data()) != nullptr) chemin_ = modele;
  }
  ~DossierDeTravail() {
    if (!chemin_.empty()) supprimerLArbre(chemin_);
  }
  const std::string& chemin() const { return chemin_; }

 private:
  std::string chemin_;
};

// Ctrl-C, SIGTERM and SIGHUP interrupt the scenario, which then stops what it started. The
// signals are blocked in every thread and taken by this one. The scenario is interrupted
// with this class's lock held, so that main cannot destroy it meanwhile: the one place two
// locks nest, always in this order (the scenario never calls back here).
class Interruptions {
 public:
  Interruptions() {
    sigemptyset(&signaux_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1})
      sigaddset(&signaux_, signal);
    pthread_sigmask(SIG_BLOCK, &signaux_, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    fil_ = std::thread([this] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signaux_, &signal) != 0) continue;
        if (signal == SIGUSR1) return;  // the end of the demo
        Scenario* scenario = nullptr;
        {
          VerrouTenu tenu(verrou_);
          recu_ = true;
          scenario = scenario_;
          if (scenario != nullptr) scenario->interrompre();
        }
        std::fputs("\nInterrompue : arrêt de ce que la démonstration a lancé...\n", stdout);
        std::fflush(stdout);
      }
    });
  }
  ~Interruptions() {
    pthread_kill(fil_.native_handle(), SIGUSR1);
    fil_.join();
  }
  void suivre(Scenario* scenario) {
    VerrouTenu tenu(verrou_);
    scenario_ = scenario;
    if (recu_ && scenario_ != nullptr) scenario_->interrompre();
  }
  bool recu() {
    VerrouTenu tenu(verrou_);
    return recu_;
  }

 private:
  sigset_t signaux_;
  Verrou verrou_;
  Scenario* scenario_ GUARDED_BY(verrou_) = nullptr;
  bool recu_ GUARDED_BY(verrou_) = false;
  std::thread fil_;
};

int echec(const std::string& raison) {
  std::fprintf(stderr, "mirune-demo : %s\n", raison.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bundles = MIRUNE_BUNDLES;
  std::string finder = MIRUNE_FINDER_TERMINAL;
  bool bavard = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--bundles" && i + 1 < argc) {
      bundles = argv[++i];
    } else if (argument == "--finder" && i + 1 < argc) {
      finder = argv[++i];
    } else if (argument == "--bavard") {
      bavard = true;
    } else if (argument == "--help" || argument == "--aide" || argument == "-h") {
      std::fputs(usage, stdout);
      std::fputs(aide, stdout);
      return 0;
    } else if (argument == "--version") {
      std::puts("mirune-demo " MIRUNE_VERSION);
      return 0;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  Interruptions interruptions;

  const std::string application = bundles + "/Mirune.app";
  const auto extension = Bundle::ouvrir(application + "/Contents/PlugIns/MiruneFinder.appex");
  const auto configuration =
      Configuration::depuisIdentifiant(extension ? extension->identifiant().value_or("") : "");
  if (!configuration) {
    return echec("pas de Mirune.app construite dans « " + bundles +
                 " » (scripts/demo.sh la construit)");
  }
  if (!configuration->miseAuPoint && PolitiqueDeConfiance::compilee().nombreDeRacines() == 0) {
    return echec(
        "ces bundles sont signés avec un certificat, mais cette construction ne fait "
        "confiance à aucune racine (MIRUNE_RACINES_DE_CONFIANCE) : l'extension refuserait "
        "l'application");
  }
  if (const auto obstacle = obstacleSurCetteMachine()) return echec(*obstacle);
  const std::optional<std::string> maison = dossierDeDepart();
  if (!maison) return echec("dossier personnel inconnu");

  std::printf(
      "Mirune : l'extension du Finder, le Finder en terminal et l'application, pour de "
      "vrai.\n");
  std::fflush(stdout);
  auto reservee = ReservationDuConteneur::reserver(configuration->groupe, 120s, std::nullopt, [] {
    std::puts(
        "Un test de bout en bout ou une autre démonstration tient le conteneur : attente "
        "(deux minutes au plus)...");
    std::fflush(stdout);
  });
  if (auto* raison = std::get_if<std::string>(&reservee)) return echec(*raison);
  auto& reservation = *std::get<std::unique_ptr<ReservationDuConteneur>>(reservee);
  std::printf("Conteneur du groupe %s : %s (%s)\n", configuration->groupe.c_str(),
              reservation.chemin().c_str(),
              reservation.cree() ? "créé pour la démonstration, retiré à la fin"
                                 : "existant, remis en l'état à la fin");

  bool reussie = false;
  bool propre = true;
  {
    auto installee = InstallationPourLUtilisateur::installer(*maison, application);
    if (auto* raison = std::get_if<std::string>(&installee)) {
      reservation.rendre();
      return echec(*raison);
    }
    auto& installation = *std::get<std::unique_ptr<InstallationPourLUtilisateur>>(installee);
    std::printf("Installée pour %s : %s\n", maison->c_str(), installation.chemin().c_str());
    std::fflush(stdout);

    const DossierDeTravail travail;
    if (travail.chemin().empty()) return echec("aucun dossier temporaire");
    RecitSurTerminal recit(stdout, bavard);
    {
      ReglagesDuScenario reglages;
      reglages.application = installation.chemin();
      reglages.finderTerminal = finder;
      reglages.conteneur = reservation.chemin();
      reglages.dossierDeTravail = travail.chemin();
      Scenario scenario(reglages, recit);
      interruptions.suivre(&scenario);
      reussie = scenario.jouer();
      for (const std::string& reste : scenario.arreterTout()) {
        recit.echec(reste);
        propre = false;
      }
      interruptions.suivre(nullptr);
    }
    const std::string installe = installation.chemin();
    if (!installation.desinstaller()) {
      recit.echec("« " + installe + " » n'a pas pu être retirée");
      propre = false;
    }
  }
  for (const std::string& probleme : reservation.rendre()) {
    std::fprintf(stderr, "mirune-demo : conteneur : %s\n", probleme.c_str());
    propre = false;
  }
  if (interruptions.recu()) {
    std::puts("\nDémonstration interrompue ; tout ce qu'elle avait lancé est arrêté.");
    return 130;
  }
  std::puts(reussie && propre
                ? "\nDémonstration réussie : chaque étape a été vue, et tout est rangé."
                : "\nDémonstration échouée.");
  return reussie && propre ? 0 : 1;
}
