// generer-pastilles <folder>: draws the twenty badge images ("pastille-<identifier>-<size>.png",
// sizes 32, 64, 128 and 320 for each of the five badges) into the folder, creating it if
// needed. Run by the build; the packaging copies the folder into the extension bundle's
// resources. Each file is written beside its final name and renamed into place, so an
// interrupted run never leaves a truncated image. Exit status 1 on any failure.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tools/pastilles/dessin.h"

namespace {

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
  if (argc != 2) {
    std::fprintf(stderr, "usage: generer-pastilles <dossier>\n");
    return 1;
  }
  const std::filesystem::path dossier = argv[1];
  std::error_code erreur;
  std::filesystem::create_directories(dossier, erreur);
  if (erreur) {
    std::fprintf(stderr, "generer-pastilles: cannot create %s: %s\n", dossier.c_str(),
                 erreur.message().c_str());
    return 1;
  }
  for (const mirune::Pastille pastille : mirune::allCases<mirune::Pastille>) {
    for (const std::uint32_t taille : mirune::taillesDesPastilles) {
      const std::filesystem::path chemin = dossier / mirune::nomDeFichierPastille(pastille, taille);
      const auto png = mirune::encoderPng(mirune::dessinerPastille(pastille, taille));
      if (!png || !ecrire(chemin, *png)) {
        std::fprintf(stderr, "generer-pastilles: cannot write %s\n", chemin.c_str());
        return 1;
      }
    }
  }
  return 0;
}
