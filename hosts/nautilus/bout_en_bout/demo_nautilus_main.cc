// mirune-demo-nautilus: the demo in Nautilus (scripts/demo.sh --nautilus builds it and
// runs it). Nautilus, headless under Xvfb with the module, shows a synced folder served by
// the application: the badges of its items, an emblem that follows a file written, the
// right-click menu with Mirune's two items and a gesture that reaches the application, the
// emblems gone once the application quits. Each step is told as it comes, and the
// screenshots of each are kept in the folder given, whose paths are printed.
//
//   mirune-demo-nautilus <dossier des captures>
//
// Exit status: 0 when every step was seen and all was cleaned up; 1 otherwise; 2 for a
// wrong command line; 77 when Nautilus cannot run on this machine; 130 when interrupted.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "hosts/nautilus/bout_en_bout/seance_nautilus.h"

namespace {

using namespace mirune::nautilus;

std::atomic<bool> interrompue{false};

void surSignal(int) { interrompue = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage : mirune-demo-nautilus <dossier des captures>\n", stderr);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = surSignal;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  std::error_code erreur;
  const std::string captures = std::filesystem::absolute(argv[1], erreur).string();
  std::filesystem::remove_all(captures, erreur);
  std::filesystem::create_directories(captures, erreur);
  char modele[] = "/tmp/mirune-demo-nautilus-XXXXXX";
  if (::mkdtemp(modele) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string travail = modele;

  ReglagesDeLaSeance reglages = reglagesDeCeBuild(travail, captures);
  reglages.surAttente = [] {
    std::printf("Le conteneur de groupe sert à un autre essai : attente de son tour…\n");
    std::fflush(stdout);
  };
  int code = 0;
  {
    std::printf(
        "Nautilus avec le module de Mirune, sans écran (Xvfb), sur un dossier "
        "synchronisé par l'application\n");
    std::fflush(stdout);
    auto preparee = SeanceNautilus::preparer(reglages);
    if (const auto* empechement = std::get_if<Empechement>(&preparee)) {
      std::fprintf(stderr, "mirune-demo-nautilus : %s\n", empechement->raison.c_str());
      code = empechement->impossible ? SeanceNautilus::statutImpossible : 1;
    } else {
      auto& seance = std::get<std::unique_ptr<SeanceNautilus>>(preparee);
      const auto resultat = seance->jouer(
          [](const std::string& ligne) {
            std::printf("%s\n", ligne.c_str());
            std::fflush(stdout);
          },
          [] { return interrompue.load(); });
      for (const std::string& reste : seance->terminer()) {
        std::fprintf(stderr, "mirune-demo-nautilus : %s\n", reste.c_str());
        code = 1;
      }
      if (interrompue) {
        code = 130;
      } else if (resultat.statut == SeanceNautilus::statutImpossible) {
        code = SeanceNautilus::statutImpossible;
        std::fprintf(stderr, "mirune-demo-nautilus : Nautilus ne peut pas tourner ici : %s\n",
                     raisonDeLImpossible(resultat.sortie).c_str());
      } else if (resultat.statut != 0) {
        code = 1;
      }
      if (code == 0) std::printf("Les captures sont dans %s\n", captures.c_str());
    }
  }
  std::filesystem::remove_all(travail, erreur);
  return code;
}
