// Any bytes given as one request line: the application's reader must accept or reject
// them without fault; what it accepts keeps to the protocol's limits, and the request,
// written again by the extension's own writer, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lignes.h"
#include "protocol/protocole.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  static mirune::LecteurDeDemandes lecteur;
  const std::string_view ligne(reinterpret_cast<const char*>(donnees), taille);
  const auto demande = lecteur.lire(ligne);
  if (!demande) return 0;
  const auto& chemins = demande->demande.chemins();
  if (chemins.size() > static_cast<std::size_t>(mirune::Protocole::cheminsMax)) std::abort();
  for (const auto& chemin : chemins) {
    if (chemin.size() > static_cast<std::size_t>(mirune::Protocole::cheminMax)) std::abort();
  }
  if (const auto ecrite = demande->demande.ligne(demande->id)) {
    std::string_view sansFin(*ecrite);
    sansFin.remove_suffix(1);
    if (lecteur.lire(sansFin) != demande) std::abort();
  }
  return 0;
}
