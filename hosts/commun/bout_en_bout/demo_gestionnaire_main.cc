// mirune-demo-gestionnaire: the demo in a file manager (scripts/demo.sh --nautilus, --nemo or
// --caja builds it and runs it). The file manager, headless under Xvfb with the module,
// shows a synced folder served by the application: the badges of its items, an emblem that
// follows a file written, the right-click menu with Mirune's two items and the gestures
// that reach the application, the emblems gone once the application quits and back once it
// starts again. Each step is told as it comes, and the screenshots of each are kept in the
// folder given, whose paths are printed.
//
//   mirune-demo-gestionnaire <nautilus|nemo|caja|dolphin> <dossier des captures>
//
// Exit status: 0 when every step was seen and all was cleaned up; 1 otherwise; 2 for a
// wrong command line; 77 when the file manager cannot run on this machine; 130 when
// interrupted.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hosts/commun/bout_en_bout/seance.h"

namespace {

using namespace mirune::hote;

std::atomic<bool> interrompue{false};

void surSignal(int) { interrompue = true; }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> connus = {"nautilus", "nemo", "caja", "dolphin"};
  if (argc != 3 || std::find(connus.begin(), connus.end(), argv[1]) == connus.end()) {
    std::fputs(
        "usage : mirune-demo-gestionnaire <nautilus|nemo|caja|dolphin> <dossier des captures>\n",
        stderr);
    return 2;
  }
  const std::string gestionnaire = argv[1];
  struct sigaction action {};
  action.sa_handler = surSignal;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  std::error_code erreur;
  const std::string captures = std::filesystem::absolute(argv[2], erreur).string();
  std::filesystem::remove_all(captures, erreur);
  std::filesystem::create_directories(captures, erreur);
  char modele[] = "/tmp/mirune-demo-gestionnaire-XXXXXX";
  if (::mkdtemp(modele) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string travail = modele;

  ReglagesDeLaSeance reglages = reglagesDeCeBuild(travail, captures, gestionnaire);
  reglages.surAttente = [] {
    std::printf("Le conteneur de groupe sert à un autre essai : attente de son tour…\n");
    std::fflush(stdout);
  };
  int code = 0;
  {
    std::printf(
        "%s avec le module de Mirune, sans écran (Xvfb), sur un dossier "
        "synchronisé par l'application\n",
        gestionnaire.c_str());
    std::fflush(stdout);
    auto preparee = SeanceDeGestionnaire::preparer(reglages);
    if (const auto* empechement = std::get_if<Empechement>(&preparee)) {
      std::fprintf(stderr, "mirune-demo-gestionnaire : %s\n", empechement->raison.c_str());
      code = empechement->impossible ? SeanceDeGestionnaire::statutImpossible : 1;
    } else {
      auto& seance = std::get<std::unique_ptr<SeanceDeGestionnaire>>(preparee);
      const auto resultat = seance->jouer(
          [](const std::string& ligne) {
            std::printf("%s\n", ligne.c_str());
            std::fflush(stdout);
          },
          [] { return interrompue.load(); });
      for (const std::string& reste : seance->terminer()) {
        std::fprintf(stderr, "mirune-demo-gestionnaire : %s\n", reste.c_str());
        code = 1;
      }
      if (interrompue) {
        code = 130;
      } else if (resultat.statut == SeanceDeGestionnaire::statutImpossible) {
        code = SeanceDeGestionnaire::statutImpossible;
        std::fprintf(stderr, "mirune-demo-gestionnaire : %s ne peut pas tourner ici : %s\n",
                     gestionnaire.c_str(), raisonDeLImpossible(resultat.sortie).c_str());
      } else if (resultat.statut != 0) {
        code = 1;
      }
      if (code == 0) std::printf("Les captures sont dans %s\n", captures.c_str());
    }
  }
  std::filesystem::remove_all(travail, erreur);
  return code;
}
