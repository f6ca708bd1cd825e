// generer-pastilles <dossier>: draws the twenty badge images ("pastille-<identifier>-<size>.png",
// sizes 32, 64, 128 and 320 for each of the five badges) into the folder, creating it if
// needed. Run by the build; the packaging copies the folder into the extension bundle's
// resources. Each file is written beside its final name and renamed into place, so an
// interrupted run never leaves a truncated image. Exit status 1 on any failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "mirune/version.h"
#include "platform/base/erreur_systeme.h"
#include "tools/pastilles/dessin.h"

namespace {

constexpr const char* usage = "usage : generer-pastilles <dossier> | --help | --version\n";

constexpr const char* aide =
    "\n"
    "Dessine les vingt images des pastilles de l'extension du Finder dans <dossier> (créé\n"
    "au besoin) : « pastille-<identifiant>-<taille>.png » pour les cinq pastilles (a-jour,\n"
    "en-cours, en-attente, a-vous, arretee) en 32, 64, 128 et 320 pixels. Chaque image est\n"
    "écrite à côté de son nom puis renommée, si bien qu'une exécution interrompue ne laisse\n"
    "jamais d'image tronquée. La construction le lance ; l'empaquetage copie le dossier\n"
    "dans Contents/Resources du bundle de l'extension.\n"
    "\n"
    "  -h, --help   cette aide\n"
    "  --version    la version\n"
    "\n"
    "Code de sortie : 0 les vingt images sont écrites ; 1 sinon, ou ligne de commande\n"
    "fausse.\n";

bool ecrire(const std::filesystem::path& chemin, const std::vector<std::uint8_t>& octets) {
  std::filesystem::path provisoire = chemin;
  provisoire += ".tmp";
  {
    std::ofstream sortie(provisoire, std::ios::binary | std::ios::trunc);
    sortie.write(reinterpret_cast<const char*>(octets.data()),
                 static_cast<std::streamsize>(octets.size()));
    sortie.close();
    if (!sortie) return false;
  }
  std::error_code erreur;
  std::filesystem::rename(provisoire, chemin, erreur);
  if (erreur) std::filesystem::remove(provisoire, erreur);
  return !erreur;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string premier = argc > 1 ? argv[1] : "";
  if (argc == 2 && (premier == "-h" || premier == "--help")) {
    std::fputs(usage, stdout);
    std::fputs(aide, stdout);
    return 0;
  }
  if (argc == 2 && premier == "--version") {
    std::puts("generer-pastilles " MIRUNE_VERSION);
    return 0;
  }
  if (argc != 2 || premier.empty() || premier.starts_with("-")) {
    std::fputs(usage, stderr);
    return 1;
  }
  const std::filesystem::path dossier = argv[1];
  std::error_code erreur;
  std::filesystem::create_directories(dossier, erreur);
  if (erreur) {
    std::fprintf(stderr, "generer-pastilles : impossible de créer « %s » : %s\n", dossier.c_str(),
                 mirune::texteDeLErreur(erreur.value()).c_str());
    return 1;
  }
  for (const mirune::Pastille pastille : mirune::allCases<mirune::Pastille>) {
    for (const std::uint32_t taille : mirune::taillesDesPastilles) {
      const std::filesystem::path chemin = dossier / mirune::nomDeFichierPastille(pastille, taille);
      const auto png = mirune::encoderPng(mirune::dessinerPastille(pastille, taille));
      if (!png || !ecrire(chemin, *png)) {
        std::fprintf(stderr, "generer-pastilles : impossible d'écrire « %s »\n", chemin.c_str());
        return 1;
      }
    }
  }
  return 0;
}
