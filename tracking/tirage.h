// Tirage: items taken out of the tracking store, their keys and paths copied into one
// buffer under the store's lock, then sorted by key once it is released. The paths come
// out in ascending order of their keys: all at once, or batch by batch (cut as
// Demande::lotsDePastilles cuts them), so that a sender can write the first batch while
// the next ones are still being made.
//
// A plain value, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/demande.h"

namespace mirune {

class Tirage {
 public:
  // While the items are taken.
  void reserver(std::size_t nombre, std::size_t octets);
  void ajouter(std::string_view cle, std::string_view chemin);

  // The paths not given yet, in ascending order of their keys, each string made once.
  std::vector<std::string> cheminsParCle();
  // The next batch, or nothing when every path has been given. A path that no request
  // can carry goes in no batch.
  std::optional<std::vector<std::string>> lotSuivant();

 private:
  struct Place {
    std::size_t debut;  // of the key in textes_, its path following it when spelt otherwise
    std::uint32_t longueurCle;
    std::uint32_t longueurChemin;  // 0 when the path is the key
  };

  std::string_view texte(std::size_t debut, std::size_t longueur) const {
    return std::string_view(textes_).substr(debut, longueur);
  }
  std::string_view chemin(const Place& place) const;
  // Sorts the places by key, the first time only.
  void trier();

  std::string textes_;
  std::vector<Place> places_;
  std::optional<std::vector<std::uint32_t>> ordre_;  // the places by key, once sorted
  std::size_t suivant_ = 0;                          // in ordre_: the next path to give
  Demande::DecoupeDesLots decoupe_;
};

}  // namespace mirune
