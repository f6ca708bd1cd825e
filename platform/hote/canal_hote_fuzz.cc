// The extension process's reader of host lines, fed arbitrary bytes: cut into lines, each
// read as a call; what reads back is written and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/hote/canal_hote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  static mirune::LecteurDuCanal lecteur;
  mirune::DecoupeurDeLignes decoupeur(4096);
  decoupeur.ajouter(std::string_view(reinterpret_cast<const char*>(donnees), taille));
  decoupeur.ajouter("\n");
  while (auto ligne = decoupeur.suivante()) {
    if (ligne->tropLongue) continue;
    auto lu = lecteur.lireAppel(ligne->texte);
    if (auto* appel = std::get_if<mirune::AppelDeLHote>(&lu)) {
      auto relu = lecteur.lireAppel(mirune::ecrireAppel(*appel));
      if (!std::holds_alternative<mirune::AppelDeLHote>(relu) ||
          std::get<mirune::AppelDeLHote>(relu) != *appel) {
        std::abort();
      }
    }
    (void)lecteur.lireEffet(ligne->texte);
  }
  return 0;
}
