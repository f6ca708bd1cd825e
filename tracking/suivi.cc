#include "tracking/suivi.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "protocol/demande.h"
#include "protocol/pastille.h"

namespace mirune {
namespace {

// A badge identifier as its one-byte code: 0 for no badge, 1 to 5 for the kinds in
// declaration order. Any word that names no kind is no badge.
std::uint8_t codeDe(std::string_view identifiant) {
  const std::optional<Pastille> pastille = pastilleDe(identifiant);
  return pastille ? static_cast<std::uint8_t>(static_cast<int>(*pastille) + 1) : 0;
}

std::string_view identifiantDe(std::uint8_t code) {
  return code == 0 ? std::string_view() : rawValue(allCases<Pastille>[code - 1u]);
}

std::optional<std::string> cleDe(std::string_view chemin) {
  std::optional<Racines::Canonique> forme = Racines::formeCanonique(chemin);
  if (!forme) return std::nullopt;
  return std::move(forme->cle);
}

// The key and the canonical spelling of each path of a batch, worked out before the lock:
// they depend on nothing the lock guards. A path that is its own key, as every ASCII path
// in canonical form is, is looked at in place, with no copy.
class FormesDuLot {
 public:
  struct Forme {
    std::string_view cle;  // empty when the path has no canonical form
    std::string_view chemin;
  };

  explicit FormesDuLot(std::span<const std::string_view> chemins)
      : chemins_(chemins), formes_(chemins.size(), saPropreCle) {
    for (std::size_t i = 0; i < chemins.size(); ++i) {
      if (Racines::estSaPropreCle(chemins[i])) continue;
      std::optional<Racines::Canonique> forme = Racines::formeCanonique(chemins[i]);
      if (!forme) {
        formes_[i] = sansForme;
        continue;
      }
      formes_[i] = static_cast<std::uint32_t>(calculees_.size());
      calculees_.push_back(std::move(*forme));
    }
  }
  FormesDuLot(const FormesDuLot&) = delete;
  FormesDuLot& operator=(const FormesDuLot&) = delete;

  Forme operator[](std::size_t i) const {
    const std::uint32_t forme = formes_[i];
    if (forme == saPropreCle) return {chemins_[i], chemins_[i]};
    if (forme == sansForme) return {};
    return {calculees_[forme].cle, calculees_[forme].chemin()};
  }

 private:
  static constexpr std::uint32_t saPropreCle = UINT32_MAX;
  static constexpr std::uint32_t sansForme = UINT32_MAX - 1;

  std::span<const std::string_view> chemins_;
  // For each path: saPropreCle, sansForme, or the position of its form in calculees_.
  std::vector<std::uint32_t> formes_;
  std::vector<Racines::Canonique> calculees_;
};

}  // namespace

Racines Suivi::lesRacines() const {
  VerrouTenu tenu(verrou_);
  return racines_;
}

Suivi::NouvellesRacines Suivi::poserRacines(Racines nouvelles) {
  Tirage horsDesRacines;
  {
    VerrouTenu tenu(verrou_);
    if (nouvelles == racines_) return {};
    racines_ = std::move(nouvelles);
    for (Numero n = 0; n < articles_.borne(); ++n) {
      if (!articles_.enUsage(n) || !articles_.suivi(n) || articles_.pastille(n) == 0) continue;
      if (racines_.porteLaCle(articles_.cle(n))) continue;
      articles_.poserPastille(n, 0);
      horsDesRacines.ajouter(articles_.cle(n), articles_.chemin(n));
    }
    toutRedemander();
  }
  return {true, horsDesRacines.cheminsParCle()};
}

std::vector<std::string> Suivi::oublier(std::string_view dossier) {
  const std::optional<std::string> cle = cleDe(dossier);
  if (!cle) return {};
  Tirage oublies;
  {
    VerrouTenu tenu(verrou_);
    const Numero n = articles_.trouver(*cle);
    if (n == TableDesArticles::aucun) return {};
    articles_.oublierLesEnfants(
        n, [&oublies](std::string_view c, std::string_view chemin) { oublies.ajouter(c, chemin); });
  }
  return oublies.cheminsParCle();
}

bool Suivi::demander(std::string_view chemin) {
  if (Racines::estSaPropreCle(chemin)) {
    VerrouTenu tenu(verrou_);
    return noter(chemin, chemin);
  }
  const std::optional<Racines::Canonique> forme = Racines::formeCanonique(chemin);
  if (!forme) return false;
  VerrouTenu tenu(verrou_);
  return noter(forme->cle, forme->chemin());
}

std::int64_t Suivi::demanderTous(std::span<const std::string> chemins) {
  const std::vector<std::string_view> vues(chemins.begin(), chemins.end());
  return demanderTous(vues);
}

std::int64_t Suivi::demanderTous(std::span<const std::string_view> chemins) {
  const FormesDuLot formes(chemins);
  std::int64_t pris = 0;
  VerrouTenu tenu(verrou_);
  for (std::size_t i = 0; i < chemins.size(); ++i) {
    const FormesDuLot::Forme forme = formes[i];
    if (!forme.cle.empty() && noter(forme.cle, forme.chemin)) ++pris;
  }
  return pris;
}

bool Suivi::noter(std::string_view cle, std::string_view chemin) {
  if (!racines_.porteLaCle(cle)) return false;
  // An item already tracked keeps its spelling and its badge.
  const Numero n = articles_.trouverOuCreer(cle);
  if (!articles_.suivi(n)) articles_.suivre(n, chemin);
  articles_.mettreDans(n, Liste::aDemander);
  return true;
}

Tirage Suivi::tirer() {
  Tirage tirage;
  VerrouTenu tenu(verrou_);
  const std::size_t nombre = articles_.nombre(Liste::aDemander);
  tirage.reserver(nombre, articles_.octets(Liste::aDemander));
  const auto ajouter = [&tirage](std::string_view cle, std::string_view chemin, Numero n) {
    tirage.ajouter(cle, chemin, n);
  };
  // A round that asks a good share of the items (a new generation, new roots, a folder of
  // many new items) takes them in the order the table keeps, ordering only the items
  // tracked since the last such round; a few are ordered by the round itself.
  if (nombre * 4 >= articles_.borne()) {
    articles_.viderLaListeDansLOrdre(Liste::aDemander, ajouter);
    tirage.dejaOrdonne();
  } else {
    articles_.viderLaListe(Liste::aDemander, ajouter);
  }
  return tirage;
}

std::vector<std::vector<std::string>> Suivi::lots() {
  Tirage tirage = tirer();
  std::vector<std::vector<std::string>> lots;
  while (auto lot = tirage.lotSuivant()) lots.push_back(lot->enChaines());
  return lots;
}

std::vector<Suivi::Changement> Suivi::appliquer(std::span<const std::string> lot,
                                                std::span<const std::string> identifiants) {
  const std::vector<std::string_view> vues(lot.begin(), lot.end());
  return appliquer(vues, identifiants);
}

std::vector<Suivi::Changement> Suivi::appliquer(std::span<const std::string_view> lot,
                                                std::span<const std::string> identifiants) {
  if (lot.size() != identifiants.size()) return {};
  const FormesDuLot formes(lot);
  std::vector<std::string_view> cles(lot.size());
  for (std::size_t i = 0; i < lot.size(); ++i) cles[i] = formes[i].cle;
  std::vector<Numero> numeros(lot.size());

  std::vector<Changement> changements;
  VerrouTenu tenu(verrou_);
  articles_.trouverTous(cles, numeros);
  for (std::size_t i = 0; i < lot.size(); ++i) {
    const std::string_view cle = cles[i];
    if (cle.empty()) continue;  // never tracked: it has no canonical form
    const Numero n = numeros[i];
    if (n == TableDesArticles::aucun || !articles_.suivi(n)) continue;  // forgotten since
    poserLaReponse(n, cle, identifiants[i], changements);
  }
  return changements;
}

std::vector<Suivi::Changement> Suivi::appliquer(std::span<const std::string_view> lot,
                                                std::span<const std::uint32_t> numeros,
                                                std::span<const std::string> identifiants) {
  if (lot.size() != identifiants.size()) return {};
  if (numeros.size() == lot.size()) {
    std::vector<Changement> changements;
    VerrouTenu tenu(verrou_);
    // The records come in the order of their keys, scattered in memory: each is fetched
    // some steps ahead, and its text a few steps after it.
    constexpr std::size_t avanceArticle = 16, avanceTexte = 8;
    bool tous = true;
    for (std::size_t i = 0; i < lot.size() && tous; ++i) {
      if (i + avanceArticle < lot.size()) articles_.precharger(numeros[i + avanceArticle]);
      if (i + avanceTexte < lot.size()) articles_.prechargerLeTexte(numeros[i + avanceTexte]);
      const Numero n = numeros[i];
      tous = n < articles_.borne() && articles_.enUsage(n) && articles_.suivi(n) &&
             articles_.chemin(n) == lot[i];
    }
    if (tous) {
      for (std::size_t i = 0; i < lot.size(); ++i) {
        poserLaReponse(numeros[i], articles_.cle(numeros[i]), identifiants[i], changements);
      }
      return changements;
    }
  }
  return appliquer(lot, identifiants);
}

void Suivi::poserLaReponse(Numero n, std::string_view cle, std::string_view identifiant,
                           std::vector<Changement>& changements) {
  const std::uint8_t code = racines_.porteLaCle(cle) ? codeDe(identifiant) : 0;
  if (code == articles_.pastille(n)) return;
  articles_.poserPastille(n, code);
  changements.emplace_back(std::string(articles_.chemin(n)), std::string(identifiantDe(code)));
}

void Suivi::remettre(std::span<const std::string> lot) {
  const std::vector<std::string_view> vues(lot.begin(), lot.end());
  remettre(vues);
}

void Suivi::remettre(std::span<const std::string_view> lot) {
  const FormesDuLot formes(lot);
  VerrouTenu tenu(verrou_);
  for (std::size_t i = 0; i < lot.size(); ++i) {
    const std::string_view cle = formes[i].cle;
    if (cle.empty()) continue;
    const Numero n = articles_.trouver(cle);
    if (n == TableDesArticles::aucun || !articles_.suivi(n)) continue;
    if (articles_.liste(n) == Liste::aucune) articles_.mettreDans(n, Liste::enReprise);
  }
}

bool Suivi::reprendre() {
  VerrouTenu tenu(verrou_);
  if (articles_.vide(Liste::enReprise)) return false;
  while (!articles_.vide(Liste::enReprise)) {
    articles_.mettreDans(articles_.premier(Liste::enReprise), Liste::aDemander);
  }
  return true;
}

bool Suivi::generation(std::uint64_t nouvelle) {
  VerrouTenu tenu(verrou_);
  if (generation_ == nouvelle) return false;
  generation_ = nouvelle;
  toutRedemander();
  return true;
}

std::vector<std::string> Suivi::toutEffacer() {
  Tirage effaces;
  {
    VerrouTenu tenu(verrou_);
    for (Numero n = 0; n < articles_.borne(); ++n) {
      if (!articles_.enUsage(n) || !articles_.suivi(n) || articles_.pastille(n) == 0) continue;
      articles_.poserPastille(n, 0);
      effaces.ajouter(articles_.cle(n), articles_.chemin(n));
    }
    toutRedemander();
    generation_.reset();
  }
  return effaces.cheminsParCle();
}

void Suivi::toutRedemander() {
  for (Numero n = 0; n < articles_.borne(); ++n) {
    if (articles_.enUsage(n) && articles_.suivi(n)) articles_.mettreDans(n, Liste::aDemander);
  }
}

}  // namespace mirune
