// Any bytes, cut into chunks by the input itself: the framer must give back exactly the
// lines of the stream, whatever the cuts, and never hold a complete line between calls.
// The first byte of each chunk gives the length of the chunk that follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/decoupeur.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  mirune::Decoupeur decoupeur;
  std::string flux;
  std::vector<std::string> lignes;
  std::size_t position = 0;
  while (position < entree.size()) {
    const auto longueur = static_cast<unsigned char>(entree[position++]);
    const std::string_view morceau = entree.substr(position, longueur);
    position += morceau.size();
    flux.append(morceau);
    const auto nouvelles = decoupeur.ajouter(morceau);
    // Inputs are far shorter than the line limit.
    if (!nouvelles) std::abort();
    if (decoupeur.tampon().find('\n') != std::string::npos) std::abort();
    lignes.insert(lignes.end(), nouvelles->begin(), nouvelles->end());
  }
  // The same stream, cut on each 0x0A by hand.
  std::vector<std::string> attendues;
  std::size_t debut = 0;
  for (std::size_t fin = flux.find('\n'); fin != std::string::npos; fin = flux.find('\n', debut)) {
    attendues.emplace_back(flux, debut, fin - debut);
    debut = fin + 1;
  }
  if (lignes != attendues || decoupeur.tampon() != flux.substr(debut)) std::abort();
  return 0;
}
