// chaos-finder: the chaos run of chaos.h, from the command line.
//
//   chaos-finder [--duree <secondes>] [--graine <n>] [--elements <n>]
//
// Exit status: 0 when the run found nothing wrong, 1 when it did (the summary says what),
// 2 for a wrong command line, 77 when it could not run at all here.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "hosts/terminal/chaos/chaos.h"

namespace {

// Succeeds only when the whole text is a number that fits Entier. "12x", "" and out-of-range
// values fail, and "-5" parses as the long duration but fails for the unsigned seed or element
// count.
template <typename Entier>
bool lireEntier(std::string_view texte, Entier& valeur) {
  const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
  return erreur == std::errc() && fin == texte.data() + texte.size();
}

}  // namespace

int main(int argc, char** argv) {
  mirune::chaos::ReglagesDuChaos reglages;
  reglages.bundles = MIRUNE_BUNDLES;
  reglages.finder = MIRUNE_FINDER_TERMINAL;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // suivant is checked before argv[++i] is read. A flag given last therefore falls to the error
    // branch naming the flag, whereas "--duree abc" has already advanced i and reports « abc ».
    const bool suivant = i + 1 < argc;
    long secondes = 0;
    if (argument == "--duree" && suivant && lireEntier(argv[++i], secondes) && secondes > 0) {
      reglages.duree = std::chrono::seconds(secondes);
    } else if (argument == "--graine" && suivant && lireEntier(argv[++i], reglages.graine)) {
    } else if (argument == "--elements" && suivant && lireEntier(argv[++i], reglages.elements) &&
               reglages.elements > 0) {
    } else if (argument == "--help" || argument == "-h") {
      std::printf(
          "usage : chaos-finder [--duree <secondes>] [--graine <n>] [--elements <n>]\n"
          "L'application Mirune et l'extension sous le Finder du terminal, sur un arbre de\n"
          "quelques milliers d'éléments, pendant que l'application est tuée, suspendue,\n"
          "relancée sur d'autres racines, que des fichiers s'écrivent, que des gestes se font\n"
          "et que des dossiers se listent à nouveau, au hasard d'une graine fixe. Après chaque\n"
          "période calme, chaque pastille montrée doit valoir la réponse de l'application ;\n"
          "sans application, aucune pastille.\n"
          "Par défaut : --duree 1200 --graine 1 --elements 3000.\n"
          "Code de sortie : 0 sans faute, 1 avec, 2 ligne de commande, 77 impossible ici.\n");
      return 0;
    } else {
      std::fprintf(stderr, "chaos-finder : argument inattendu « %s » (--help)\n", argv[i]);
      return 2;
    }
  }
  // Each progress line is flushed at once, so it shows up while the long run goes on even when
  // stdout is a pipe or file.
  const auto bilan = mirune::chaos::jouerLeChaos(reglages, [](const std::string& ligne) {
    std::printf("%s\n", ligne.c_str());
    std::fflush(stdout);
  });
  std::printf("%s", bilan.resume().c_str());
  // empechement is tested before reussi, so a run that never started exits with 77 whatever else
  // the summary holds.
  if (!bilan.empechement.empty()) return 77;
  return bilan.reussi() ? 0 : 1;
}
