#include "tracking/suivi.h"

#include <algorithm>
#include <cstddef>

#include "protocol/demande.h"
#include "protocol/pastille.h"

namespace mirune {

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
  const std::optional<std::string> cle = Racines::cle(dossier);
  if (!cle) return;
  // The items directly inside the folder are the keys that extend "<folder>/" with one
  // more component; in key order they all lie in one run after "<folder>/".
  const std::string prefixe = *cle + "/";
  VerrouTenu tenu(verrou_);
  for (auto it = poses_.lower_bound(prefixe);
       it != poses_.end() && it->first.starts_with(prefixe);) {
    if (it->first.find('/', prefixe.size()) == std::string::npos) {
      aDemander_.erase(it->first);
      enReprise_.erase(it->first);
      it = poses_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Suivi::demander(std::string_view chemin) {
  std::optional<Racines::Canonique> c = Racines::formeCanonique(chemin);
  if (!c) return false;
  VerrouTenu tenu(verrou_);
  if (!racines_.porte(c->cle)) return false;
  // An item already tracked keeps its spelling and its badge.
  const auto element = poses_.try_emplace(c->cle, Element{std::move(c->chemin), ""}).first;
  enReprise_.erase(element->first);
  aDemander_.insert(element->first);
  return true;
}

std::vector<std::vector<std::string>> Suivi::lots() {
  std::vector<std::string> chemins;
  {
    VerrouTenu tenu(verrou_);
    chemins.reserve(aDemander_.size());
    for (const std::string& cle : aDemander_) chemins.push_back(poses_.at(cle).chemin);
    aDemander_.clear();
  }
  return Demande::lotsDePastilles(std::move(chemins));
}

std::vector<Suivi::Changement> Suivi::appliquer(std::span<const std::string> lot,
                                                std::span<const std::string> identifiants) {
  if (lot.size() != identifiants.size()) return {};
  // Keys and badge words depend on nothing the lock guards: work them out before.
  std::vector<std::optional<std::string>> cles;
  cles.reserve(lot.size());
  for (const std::string& chemin : lot) cles.push_back(Racines::cle(chemin));

  std::vector<Changement> changements;
  VerrouTenu tenu(verrou_);
  for (std::size_t i = 0; i < lot.size(); ++i) {
    if (!cles[i]) continue;  // never tracked: it has no canonical form
    const auto element = poses_.find(*cles[i]);
    if (element == poses_.end()) continue;  // forgotten since it was sent
    std::string_view pastille = identifiants[i];
    if (!racines_.porte(*cles[i]) || !pastilleDe(pastille)) pastille = "";
    if (pastille == element->second.pastille) continue;
    element->second.pastille = std::string(pastille);
    changements.emplace_back(element->second.chemin, element->second.pastille);
  }
  return changements;
}

void Suivi::remettre(std::span<const std::string> lot) {
  std::vector<std::optional<std::string>> cles;
  cles.reserve(lot.size());
  for (const std::string& chemin : lot) cles.push_back(Racines::cle(chemin));
  VerrouTenu tenu(verrou_);
  for (std::optional<std::string>& cle : cles) {
    if (!cle || !poses_.contains(*cle) || aDemander_.contains(*cle)) continue;
    enReprise_.insert(std::move(*cle));
  }
}

bool Suivi::reprendre() {
  VerrouTenu tenu(verrou_);
  if (enReprise_.empty()) return false;
  aDemander_.merge(enReprise_);
  enReprise_.clear();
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
  VerrouTenu tenu(verrou_);
  std::vector<std::string> effaces;  // in key order, as poses_ is
  for (auto& [cle, element] : poses_) {
    if (element.pastille.empty()) continue;
    element.pastille.clear();
    effaces.push_back(element.chemin);
  }
  toutRedemander();
  generation_.reset();
  return effaces;
}

void Suivi::toutRedemander() {
  enReprise_.clear();
  for (const auto& entree : poses_) aDemander_.insert(aDemander_.end(), entree.first);
}

}  // namespace mirune
