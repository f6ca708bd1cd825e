#include "protocol/decoupeur.h"

#include <cstddef>

#include "protocol/protocole.h"

namespace mirune {

namespace {
constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);
}

std::optional<std::vector<std::string>> Decoupeur::ajouter(std::string_view morceau) {
  if (enPanne_) return std::nullopt;

  // What was kept holds no 0x0A: the search starts with the new bytes.
  const std::size_t recherche = tampon_.size();
  tampon_.append(morceau);

  std::vector<std::string> lignes;
  std::size_t debut = 0;
  bool tropLongue = false;
  for (std::size_t fin = tampon_.find('\n', recherche); fin != std::string::npos;
       fin = tampon_.find('\n', debut)) {
    if (fin - debut > kLigneMax) {
      tropLongue = true;
      break;
    }
    lignes.emplace_back(tampon_, debut, fin - debut);
    debut = fin + 1;
  }
  // The lines already cut are dropped with the stream.
  if (tropLongue || tampon_.size() - debut > kLigneMax) {
    enPanne_ = true;
    tampon_ = std::string();
    return std::nullopt;
  }
  tampon_.erase(0, debut);
  return lignes;
}

}  // namespace mirune
