#include "tracking/tirage.h"

#include <utility>

#include "tracking/ordre_des_cles.h"

namespace mirune {

void Tirage::reserver(std::size_t nombre, std::size_t octets) {
  places_.reserve(nombre);
  textes_.reserve(octets);
}

void Tirage::ajouter(std::string_view cle, std::string_view chemin) {
  places_.push_back({textes_.size(), static_cast<std::uint32_t>(cle.size()),
                     chemin == cle ? 0 : static_cast<std::uint32_t>(chemin.size())});
  textes_.append(cle);
  if (chemin != cle) textes_.append(chemin);
}

std::string_view Tirage::chemin(const Place& place) const {
  return place.longueurChemin == 0 ? texte(place.debut, place.longueurCle)
                                   : texte(place.debut + place.longueurCle, place.longueurChemin);
}

void Tirage::trier() {
  if (ordre_) return;
  std::vector<std::string_view> cles;
  cles.reserve(places_.size());
  for (const Place& place : places_) cles.push_back(texte(place.debut, place.longueurCle));
  ordre_ = ordreCroissant(cles);
}

std::vector<std::string> Tirage::cheminsParCle() {
  trier();
  std::vector<std::string> chemins;
  chemins.reserve(ordre_->size() - suivant_);
  for (; suivant_ < ordre_->size(); ++suivant_) {
    chemins.emplace_back(chemin(places_[(*ordre_)[suivant_]]));
  }
  return chemins;
}

std::optional<std::vector<std::string>> Tirage::lotSuivant() {
  trier();
  while (suivant_ < ordre_->size()) {
    const Place& place = places_[(*ordre_)[suivant_++]];
    if (auto lot = decoupe_.ajouter(std::string(chemin(place)))) return lot;
  }
  return decoupe_.finir();
}

}  // namespace mirune
