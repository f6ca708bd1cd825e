#include "tracking/tirage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <utility>

#include "tracking/ordre_des_cles.h"

namespace mirune {
namespace {

// Segments up to this many keys are ordered at once (ordreCroissant); larger ones are
// shared out first. Ten thousand keys order in about a millisecond.
constexpr std::size_t segmentOrdonneDUnCoup = 16384;
// Sharings in a row that each leave nearly all of a segment in one group, at most.
constexpr int maigresDeSuite = 4;

}  // namespace

void Tirage::reserver(std::size_t nombre, std::size_t octets) {
  places_.reserve(nombre);
  numeros_.reserve(nombre);
  textes_.reserve(octets);
}

void Tirage::ajouter(std::string_view cle, std::string_view chemin, std::uint32_t numero) {
  numeros_.push_back(numero);
  places_.push_back({textes_.size(), static_cast<std::uint32_t>(cle.size()),
                     chemin == cle ? 0 : static_cast<std::uint32_t>(chemin.size())});
  textes_.append(cle);
  if (chemin != cle) textes_.append(chemin);
}

std::string_view Tirage::chemin(const Place& place) const {
  return place.longueurChemin == 0 ? texte(place.debut, place.longueurCle)
                                   : texte(place.debut + place.longueurCle, place.longueurChemin);
}

void Tirage::dejaOrdonne() {
  ordreFait_ = true;
  ordre_.resize(places_.size());
  std::iota(ordre_.begin(), ordre_.end(), std::uint32_t{0});
  aOrdonner_.clear();
  ordonnees_ = ordre_.size();
}

void Tirage::ordonnerJusqua(std::size_t jusqua) {
  if (!ordreFait_) {
    ordreFait_ = true;
    ordre_.resize(places_.size());
    std::iota(ordre_.begin(), ordre_.end(), std::uint32_t{0});
    if (!ordre_.empty()) aOrdonner_.push_back({0, ordre_.size(), 0, 0});
  }
  std::vector<std::string_view> cles;
  while (ordonnees_ < jusqua && !aOrdonner_.empty()) {
    const Segment segment = aOrdonner_.back();
    aOrdonner_.pop_back();
    const std::size_t taille = segment.fin - segment.debut;
    if (taille > segmentOrdonneDUnCoup && partager(segment)) continue;
    cles.clear();
    for (std::size_t i = segment.debut; i < segment.fin; ++i) cles.push_back(cle(ordre_[i]));
    const std::vector<std::uint32_t> ordre = ordreCroissant(cles, segment.depuis);
    std::vector<std::uint32_t> places(ordre.size());
    for (std::size_t i = 0; i < ordre.size(); ++i) places[i] = ordre_[segment.debut + ordre[i]];
    std::copy(places.begin(), places.end(),
              ordre_.begin() + static_cast<std::ptrdiff_t>(segment.debut));
    ordonnees_ = segment.fin;
  }
}

bool Tirage::partager(const Segment& segment) {
  const std::size_t debut = segment.debut;
  const std::size_t fin = segment.fin;
  // What every key of the segment begins with decides nothing; its first `depuis` bytes
  // are known to be shared.
  const std::string_view premiere = cle(ordre_[segment.debut]).substr(segment.depuis);
  std::size_t commun = premiere.size();
  for (std::size_t i = segment.debut + 1; i < segment.fin && commun > 0; ++i) {
    commun = enCommun(premiere, cle(ordre_[i]).substr(segment.depuis), commun);
  }
  commun += segment.depuis;
  // Group 0 holds the keys that end there (each begins every other key of the segment),
  // group 1 + b those whose next byte is b.
  const auto groupe = [&](std::uint32_t place) -> std::size_t {
    const std::string_view c = cle(place);
    return c.size() <= commun ? 0 : 1 + static_cast<unsigned char>(c[commun]);
  };
  std::vector<std::uint16_t> groupes(fin - debut);  // read once, used twice
  std::array<std::size_t, 258> bornes{};
  for (std::size_t i = debut; i < fin; ++i) {
    groupes[i - debut] = static_cast<std::uint16_t>(groupe(ordre_[i]));
    ++bornes[groupes[i - debut] + 1u];
  }
  // A group that keeps nearly all of the segment is usual once (one folder holds most of
  // the items: its keys share more than the segment's), but keys that each begin the next
  // would be shared out again and again for a few keys each time: after a few such
  // sharings in a row the segment is ordered at once.
  const auto maigre = [&](std::size_t n) { return n * 8 > (fin - debut) * 7; };
  const bool unSeulGroupe =
      std::any_of(bornes.begin(), bornes.end(), [&](std::size_t n) { return n == fin - debut; });
  if (unSeulGroupe ||
      (segment.maigres >= maigresDeSuite && std::any_of(bornes.begin(), bornes.end(), maigre))) {
    return false;
  }
  for (std::size_t g = 1; g < bornes.size(); ++g) bornes[g] += bornes[g - 1];
  std::vector<std::uint32_t> parGroupe(fin - debut);
  std::array<std::size_t, 258> places = bornes;
  for (std::size_t i = debut; i < fin; ++i) parGroupe[places[groupes[i - debut]]++] = ordre_[i];
  std::copy(parGroupe.begin(), parGroupe.end(),
            ordre_.begin() + static_cast<std::ptrdiff_t>(debut));
  // The last group first, so that the first is on top.
  for (std::size_t g = bornes.size() - 1; g-- > 0;) {
    // Past the byte that made the group, save for the keys that end before it.
    const std::size_t partage = g == 0 ? commun : commun + 1;
    const std::size_t taille = bornes[g + 1] - bornes[g];
    if (taille > 0) {
      aOrdonner_.push_back({debut + bornes[g], debut + bornes[g + 1], partage,
                            maigre(taille) ? segment.maigres + 1 : 0});
    }
  }
  return true;
}

std::vector<std::string> Tirage::cheminsParCle() {
  ordonnerJusqua(SIZE_MAX);
  std::vector<std::string> chemins;
  chemins.reserve(ordre_.size() - suivant_);
  for (; suivant_ < ordre_.size(); ++suivant_)
    chemins.emplace_back(chemin(places_[ordre_[suivant_]]));
  return chemins;
}

std::optional<CheminsEnBloc> Tirage::lotSuivant() {
  ordonnerJusqua(0);
  while (suivant_ < ordre_.size()) {
    if (suivant_ >= ordonnees_) ordonnerJusqua(suivant_ + 1);
    const std::uint32_t i = ordre_[suivant_++];
    const std::size_t avant = decoupe_.enCours();
    if (auto lot = decoupe_.ajouter(chemin(places_[i]))) {
      // The path opens the next batch.
      numerosDonnes_ = std::move(numerosOuverts_);
      numerosOuverts_.assign(1, numeros_[i]);
      return lot;
    }
    // A path that no request can carry is left out of every batch.
    if (decoupe_.enCours() == avant + 1) numerosOuverts_.push_back(numeros_[i]);
  }
  numerosDonnes_ = std::move(numerosOuverts_);
  numerosOuverts_.clear();
  return decoupe_.finir();
}

}  // namespace mirune
