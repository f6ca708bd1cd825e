// mirune-mesure-nautilus: a measurement by hand, not a test. The time from opening a folder
// of <nombre> files in a headless Nautilus (as its end-to-end test runs it) to the last
// emblem given, with the real module, extension and reference application, against the
// same folder with a module that gives every item its emblem at once from memory
// (module_immediat.cc: Nautilus's own cost). The runs alternate, each in a Nautilus
// started afresh; each run's times are printed as they come (mesure.py), then the medians.
//
//   mirune-mesure-nautilus [<nombre> [<répétitions>]]     (10000 and 5 by default)
//
// Exit status: 0 when every run measured; 1 otherwise; 77 when Nautilus cannot run here.
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hosts/commun/bout_en_bout/seance.h"
#include "testsupport/dossier_temporaire.h"

namespace {

using namespace std::chrono_literals;
using namespace mirune::hote;

constexpr const char* sousDossier = "dix-mille";

double mediane(std::vector<double> valeurs) {
  std::sort(valeurs.begin(), valeurs.end());
  const std::size_t n = valeurs.size();
  return n % 2 == 1 ? valeurs[n / 2] : (valeurs[n / 2 - 1] + valeurs[n / 2]) / 2;
}

// The times of one run, from the driver's "mesure : {json}" line.
std::map<std::string, double> lireMesure(const std::string& sortie) {
  std::map<std::string, double> valeurs;
  const std::string marque = "mesure : ";
  const std::size_t debut = sortie.find(marque);
  if (debut == std::string::npos) return valeurs;
  std::string ligne = sortie.substr(debut + marque.size());
  ligne = ligne.substr(0, ligne.find('\n'));
  simdjson::dom::parser analyseur;
  simdjson::dom::object objet;
  if (analyseur.parse(ligne).get(objet) != simdjson::SUCCESS) return valeurs;
  for (auto [cle, valeur] : objet) {
    double nombre = 0;
    if (valeur.get(nombre) == simdjson::SUCCESS) {
      valeurs[std::string(cle)] = nombre;
    } else if (std::int64_t entier = 0; valeur.get(entier) == simdjson::SUCCESS) {
      valeurs[std::string(cle)] = static_cast<double>(entier);
    }
  }
  return valeurs;
}

}  // namespace

int main(int argc, char** argv) {
  const int nombre = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  if (argc > 3 || nombre <= 0 || repetitions <= 0) {
    std::fputs("usage : mirune-mesure-nautilus [<nombre> [<répétitions>]]\n", stderr);
    return 2;
  }
  mirune::test::DossierTemporaire dossier;
  // The synced folder, holding the large folder, made once for every run.
  const std::string synchronise = dossier.sous("Mirune");
  std::filesystem::create_directories(synchronise + "/" + sousDossier);
  for (int i = 0; i < nombre; ++i) {
    char nom[32];
    std::snprintf(nom, sizeof nom, "/fichier-%05d.txt", i);
    std::ofstream(synchronise + "/" + sousDossier + nom) << "Mirune\n";
  }

  struct Mode {
    const char* nom;
    const char* module;
  };
  const Mode modes[] = {{"extension", ""}, {"immediat", MIRUNE_MODULE_IMMEDIAT}};
  std::map<std::string, std::map<std::string, std::vector<double>>> mesures;
  for (int r = 0; r < repetitions; ++r) {
    for (const Mode& mode : modes) {
      const std::string travail = dossier.sous(std::string(mode.nom) + "-" + std::to_string(r));
      std::filesystem::create_directories(travail);
      ReglagesDeLaSeance reglages = reglagesDeCeBuild(travail, travail + "/captures");
      if (*mode.module != '\0') reglages.module = mode.module;
      reglages.dossierSynchronise = synchronise;
      auto preparee = SeanceDeGestionnaire::preparer(reglages);
      if (const auto* empechement = std::get_if<Empechement>(&preparee)) {
        std::fprintf(stderr, "%s\n", empechement->raison.c_str());
        return empechement->impossible ? 77 : 1;
      }
      auto& seance = std::get<std::unique_ptr<SeanceDeGestionnaire>>(preparee);
      const auto resultat = seance->jouerLePilote(
          MIRUNE_MESURE,
          {"--sous-dossier", sousDossier, "--nombre", std::to_string(nombre), "--trace",
           travail + "/trace.txt"},
          [](const std::string&) {}, {}, 900s);
      for (const std::string& reste : seance->terminer()) {
        std::fprintf(stderr, "%s\n", reste.c_str());
      }
      const auto valeurs = lireMesure(resultat.sortie);
      if (resultat.statut != 0 || valeurs.empty()) {
        std::fprintf(stderr, "%s : la mesure a échoué\n%s\n", mode.nom, resultat.sortie.c_str());
        return resultat.statut == SeanceDeGestionnaire::statutImpossible ? 77 : 1;
      }
      std::printf("%s %d :", mode.nom, r + 1);
      for (const auto& [cle, valeur] : valeurs) {
        std::printf(" %s=%g", cle.c_str(), valeur);
        mesures[mode.nom][cle].push_back(valeur);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::printf("médianes de %d mesures (ms depuis le double clic) :\n", repetitions);
  for (const auto& [mode, valeurs] : mesures) {
    std::printf("%s :", mode.c_str());
    for (const auto& [cle, serie] : valeurs) {
      const auto [bas, haut] = std::minmax_element(serie.begin(), serie.end());
      std::printf(" %s=%g (%g-%g)", cle.c_str(), mediane(serie), *bas, *haut);
    }
    std::printf("\n");
  }
  const double avec = mediane(mesures["extension"]["dernier_embleme"]);
  const double sans = mediane(mesures["immediat"]["dernier_embleme"]);
  std::printf("dernier emblème : %g ms avec l'extension, %g ms sans attente ; rapport %.2f\n", avec,
              sans, avec / sans);
  return 0;
}
