// Tirage: items taken out of the tracking store, their keys and paths copied into one
// buffer under the store's lock, then sorted by key once it is released. The paths come
// out in ascending order of their keys: all at once, or batch by batch (cut as
// Demande::lotsDePastilles cuts them), so that a sender can write the first batch while
// the next ones are still being made.
//
// The order is made as the paths are given, not all of it before the first: a large group
// of keys is first shared out by the byte that follows what they have in common (a pass
// over the group), and only the group that holds the next keys to give is ordered, or
// shared out again. The first batch of a round of 100,000 items thus waits for a pass or
// two and the order of some ten thousand keys, not for the order of all of them; the
// whole order costs a pass or two more than one full sort.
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
  // `numero`: the item's record in the store, given back with its batch (numerosDuLot).
  void ajouter(std::string_view cle, std::string_view chemin, std::uint32_t numero = UINT32_MAX);
  // The items were given in ascending order of their keys: none is ordered again.
  void dejaOrdonne();

  // The paths not given yet, in ascending order of their keys, each string made once.
  std::vector<std::string> cheminsParCle();
  // The next batch, or nothing when every path has been given. A path that no request
  // can carry goes in no batch.
  std::optional<CheminsEnBloc> lotSuivant();
  // The records of the last batch's items, in its order, as given to ajouter(): what lets
  // its answer find them without looking their keys up.
  std::vector<std::uint32_t> numerosDuLot() { return std::move(numerosDonnes_); }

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
  std::string_view cle(std::uint32_t place) const {
    return texte(places_[place].debut, places_[place].longueurCle);
  }
  // Orders ordre_ at least up to `jusqua` (all of it for SIZE_MAX).
  void ordonnerJusqua(std::size_t jusqua);

  std::string textes_;
  std::vector<Place> places_;
  std::vector<std::uint32_t> numeros_;                         // of each place
  std::vector<std::uint32_t> numerosOuverts_, numerosDonnes_;  // of the batch open, and given
  // The places, by key up to ordonnees_; past it, in segments that follow one another in
  // key order, each of them still to order within.
  std::vector<std::uint32_t> ordre_;
  bool ordreFait_ = false;
  std::size_t ordonnees_ = 0;
  struct Segment {
    std::size_t debut;
    std::size_t fin;
    std::size_t depuis;  // first bytes that all its keys share
    int maigres;         // sharings in a row that left nearly all of it in one group
  };
  // Shares the segment of ordre_ out by the byte after its keys' common beginning, its
  // groups to order pushed on aOrdonner_; false when it would be of little use (all the
  // keys in one group, or nearly all after a few such sharings), and then nothing moved.
  bool partager(const Segment& segment);
  std::vector<Segment> aOrdonner_;  // the next segment last
  std::size_t suivant_ = 0;         // in ordre_: the next path to give
  Demande::DecoupeDesLots decoupe_;
};

}  // namespace mirune
