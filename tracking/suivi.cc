#include "tracking/suivi.h"

#include <algorithm>
#include <cstddef>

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

// The key of each path of a batch, worked out before the lock: it depends on nothing the
// lock guards.
std::vector<std::optional<std::string>> clesDe(std::span<const std::string> lot) {
  std::vector<std::optional<std::string>> cles;
  cles.reserve(lot.size());
  for (const std::string& chemin : lot) cles.push_back(cleDe(chemin));
  return cles;
}

}  // namespace

Racines Suivi::lesRacines() const {
  VerrouTenu tenu(verrou_);
  return racines_;
}

bool Suivi::poserRacines(Racines nouvelles) {
  VerrouTenu tenu(verrou_);
  if (nouvelles == racines_) return false;
  racines_ = std::move(nouvelles);
  toutRedemander();
  return true;
}

void Suivi::oublier(std::string_view dossier) {
  const std::optional<std::string> cle = cleDe(dossier);
  if (!cle) return;
  VerrouTenu tenu(verrou_);
  const Numero n = articles_.trouver(*cle);
  if (n != TableDesArticles::aucun) articles_.oublierLesEnfants(n);
}

bool Suivi::demander(std::string_view chemin) {
  const std::optional<Racines::Canonique> forme = Racines::formeCanonique(chemin);
  if (!forme) return false;
  VerrouTenu tenu(verrou_);
  if (!racines_.porteLaCle(forme->cle)) return false;
  // An item already tracked keeps its spelling and its badge.
  const Numero n = articles_.trouverOuCreer(forme->cle);
  if (!articles_.suivi(n)) articles_.suivre(n, forme->chemin());
  articles_.mettreDans(n, Liste::aDemander);
  return true;
}

Suivi::Sortant Suivi::sortant(Numero n) const {
  const std::string_view chemin = articles_.chemin(n);
  const std::string_view cle = articles_.cle(n);
  return Sortant{std::string(chemin), chemin == cle ? std::string() : std::string(cle)};
}

std::vector<std::string> Suivi::trier(std::vector<Sortant> sortants) {
  std::sort(sortants.begin(), sortants.end(),
            [](const Sortant& a, const Sortant& b) { return a.ordre() < b.ordre(); });
  std::vector<std::string> chemins;
  chemins.reserve(sortants.size());
  for (Sortant& s : sortants) chemins.push_back(std::move(s.chemin));
  return chemins;
}

std::vector<std::vector<std::string>> Suivi::lots() {
  std::vector<Sortant> sortants;
  {
    VerrouTenu tenu(verrou_);
    for (Numero n = articles_.premier(Liste::aDemander); n != TableDesArticles::aucun;) {
      const Numero suivant = articles_.suivantDansSaListe(n);
      sortants.push_back(sortant(n));
      articles_.mettreDans(n, Liste::aucune);
      n = suivant;
    }
  }
  return Demande::lotsDePastilles(trier(std::move(sortants)));
}

std::vector<Suivi::Changement> Suivi::appliquer(std::span<const std::string> lot,
                                                std::span<const std::string> identifiants) {
  if (lot.size() != identifiants.size()) return {};
  const std::vector<std::optional<std::string>> cles = clesDe(lot);

  std::vector<Changement> changements;
  VerrouTenu tenu(verrou_);
  for (std::size_t i = 0; i < lot.size(); ++i) {
    if (!cles[i]) continue;  // never tracked: it has no canonical form
    const Numero n = articles_.trouver(*cles[i]);
    if (n == TableDesArticles::aucun || !articles_.suivi(n)) continue;  // forgotten since
    const std::uint8_t code = racines_.porteLaCle(*cles[i]) ? codeDe(identifiants[i]) : 0;
    if (code == articles_.pastille(n)) continue;
    articles_.poserPastille(n, code);
    changements.emplace_back(std::string(articles_.chemin(n)), std::string(identifiantDe(code)));
  }
  return changements;
}

void Suivi::remettre(std::span<const std::string> lot) {
  const std::vector<std::optional<std::string>> cles = clesDe(lot);
  VerrouTenu tenu(verrou_);
  for (const std::optional<std::string>& cle : cles) {
    if (!cle) continue;
    const Numero n = articles_.trouver(*cle);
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
  std::vector<Sortant> effaces;
  {
    VerrouTenu tenu(verrou_);
    for (Numero n = 0; n < articles_.borne(); ++n) {
      if (!articles_.enUsage(n) || !articles_.suivi(n) || articles_.pastille(n) == 0) continue;
      articles_.poserPastille(n, 0);
      effaces.push_back(sortant(n));
    }
    toutRedemander();
    generation_.reset();
  }
  return trier(std::move(effaces));
}

void Suivi::toutRedemander() {
  for (Numero n = 0; n < articles_.borne(); ++n) {
    if (articles_.enUsage(n) && articles_.suivi(n)) articles_.mettreDans(n, Liste::aDemander);
  }
}

}  // namespace mirune
