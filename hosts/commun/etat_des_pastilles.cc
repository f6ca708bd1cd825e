/*
 * Keeps the counts and sets of `EtatDesPastilles` consistent and turns each event into `Suites`.
 * `apparu` and `disparu` count the objects held per item and the items held per folder. When a
 * folder that is observed loses its last item, `nePlusObserver` forgets that folder's asked items
 * and badges, and invalidates those still held. `demander` begins observing an item's folder and
 * asks for the item once. Free helpers also derive parent paths, emblem names and menu calls from
 * the state.
 */
#include "hosts/commun/etat_des_pastilles.h"

#include <utility>

#include "hosts/terminal/etat_du_finder.h"

namespace mirune::hote {
namespace {

// Takes out of `table` every entry directly inside `dossier`, giving their names.
template <typename Table>
std::vector<std::string> retirerLesEnfants(Table& table, const std::string& dossier) {
  // Keys are sorted, so every key that starts with the prefix sits in one run beginning at
  // `lower_bound`, and the loop stops at the first key outside that run. Only direct children are
  // removed: for "/a", "/a/b" is removed but "/a/b/c" stays. The root "/" keeps its prefix as "/"
  // rather than "//".
  std::vector<std::string> retires;
  const std::string prefixe = dossier == "/" ? dossier : dossier + "/";
  for (auto it = table.lower_bound(prefixe); it != table.end();) {
    // A set yields the key itself, while a map yields the key as `first`.
    const std::string& cle = [&]() -> const std::string& {
      if constexpr (std::is_same_v<Table, std::set<std::string>>) {
        return *it;
      } else {
        return it->first;
      }
    }();
    if (!cle.starts_with(prefixe)) break;
    if (dossierParent(cle) == dossier) {
      retires.push_back(cle);
      it = table.erase(it);
    } else {
      ++it;
    }
  }
  return retires;
}

}  // namespace

// For example, "/a/b" gives "/a", "/a" gives "/", and both "/" and a path with no slash give "".
std::string dossierParent(std::string_view chemin) {
  const std::size_t barre = chemin.rfind('/');
  if (barre == std::string_view::npos || chemin == "/") return {};
  if (barre == 0) return "/";
  return std::string(chemin.substr(0, barre));
}

void EtatDesPastilles::apparu(const std::string& chemin) {
  // The folder is counted only on an item's first object, so `parDossier_` counts distinct items
  // rather than objects.
  if (elements_[chemin]++ == 0) ++parDossier_[dossierParent(chemin)];
}

// An unknown item changes nothing. Only the removal of an item's last object removes the item and
// lowers its folder's count.
Suites EtatDesPastilles::disparu(const std::string& chemin) {
  Suites suites;
  const auto element = elements_.find(chemin);
  if (element == elements_.end()) return suites;
  if (--element->second > 0) return suites;
  elements_.erase(element);
  const std::string dossier = dossierParent(chemin);
  const auto compte = parDossier_.find(dossier);
  if (compte != parDossier_.end() && --compte->second == 0) {
    parDossier_.erase(compte);
    if (observes_.contains(dossier)) nePlusObserver(dossier, suites);
  }
  return suites;
}

// A path outside the watched folders gets no badge and no calls. The folder is observed only if it
// is watched too. The observe call is queued before the badge call, and `insert().second` makes
// sure each call is sent only once. The returned badge is whatever was last set, until the
// extension answers.
std::optional<std::string> EtatDesPastilles::demander(const std::string& chemin, Suites& suites) {
  if (!surveille(chemin)) return std::nullopt;
  const std::string dossier = dossierParent(chemin);
  if (!dossier.empty() && surveille(dossier) && observes_.insert(dossier).second) {
    suites.appels.push_back(AppelObserver{dossier});
  }
  if (demandes_.insert(chemin).second) {
    suites.appels.push_back(AppelPastille{chemin});
  }
  return pastilleDe(chemin);
}

Suites EtatDesPastilles::poserPastille(const std::string& chemin, const std::string& identifiant) {
  Suites suites;
  bool change = false;
  if (identifiant.empty()) {
    // An empty identifier removes the badge, which keeps `pastilles_` free of "".
    change = pastilles_.erase(chemin) > 0;
  } else {
    auto [place, nouvelle] = pastilles_.try_emplace(chemin, identifiant);
    change = nouvelle || place->second != identifiant;
    place->second = identifiant;
  }
  // Invalidation happens only on an actual change, and only for an item the file manager still
  // holds.
  if (change && elements_.contains(chemin)) suites.aInvalider.push_back(chemin);
  return suites;
}

Suites EtatDesPastilles::poserDossiers(const std::set<std::string>& dossiers) {
  Suites suites;
  dossiers_ = dossiers;
  // The loop iterates over a copy, because `nePlusObserver` erases from `observes_`.
  for (const std::string& dossier : std::vector<std::string>(observes_.begin(), observes_.end())) {
    if (!surveille(dossier)) nePlusObserver(dossier, suites);
  }
  // Items held but never asked, because they lay outside the folders known until now (or
  // because none were known yet): the file manager asks for them again, and they are asked.
  for (const auto& [chemin, objets] : elements_) {
    if (surveille(chemin) && !demandes_.contains(chemin)) suites.aInvalider.push_back(chemin);
  }
  return suites;
}

Suites EtatDesPastilles::toutEffacer() {
  Suites suites;
  for (const auto& [chemin, identifiant] : pastilles_) {
    // Held items that had a badge are invalidated before the badges are dropped. `elements_` and
    // `parDossier_` stay, because the file manager still holds those objects.
    if (elements_.contains(chemin)) suites.aInvalider.push_back(chemin);
  }
  pastilles_.clear();
  demandes_.clear();
  observes_.clear();
  dossiers_.clear();
  return suites;
}

// Checks each watched folder in turn.
bool EtatDesPastilles::surveille(std::string_view chemin) const {
  for (const std::string& dossier : dossiers_) {
    if (hote::estDans(chemin, dossier)) return true;
  }
  return false;
}

std::optional<std::string> EtatDesPastilles::pastilleDe(const std::string& chemin) const {
  const auto trouvee = pastilles_.find(chemin);
  if (trouvee == pastilles_.end()) return std::nullopt;
  return trouvee->second;
}

void EtatDesPastilles::nePlusObserver(const std::string& dossier, Suites& suites) {
  observes_.erase(dossier);
  suites.appels.push_back(AppelNePlusObserver{dossier});
  retirerLesEnfants(demandes_, dossier);
  for (const std::string& chemin : retirerLesEnfants(pastilles_, dossier)) {
    if (elements_.contains(chemin)) suites.aInvalider.push_back(chemin);
  }
}

std::optional<std::string> emblemeDe(std::string_view identifiant) {
  // Accepts 1 to 64 characters of a–z, 0–9 and "-". For example, "a-jour" gives "mirune-a-jour",
  // while "A" gives nothing.
  if (identifiant.empty() || identifiant.size() > 64) return std::nullopt;
  for (const char c : identifiant) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return "mirune-" + std::string(identifiant);
}

std::optional<AppelMenu> appelDeMenuDeSelection(const EtatDesPastilles& etat,
                                                const std::vector<std::string>& chemins) {
  if (chemins.empty()) return std::nullopt;
  // The folder starts as the first item's parent and is dropped as soon as any item has a
  // different parent. A parent of "" (the item is "/") sets no `cible`.
  std::optional<std::string> dossier = dossierParent(chemins.front());
  for (const std::string& chemin : chemins) {
    if (chemin.empty() || !etat.surveille(chemin)) return std::nullopt;
    if (dossier && dossierParent(chemin) != *dossier) dossier.reset();
  }
  AppelMenu appel;
  appel.genre = 0;  // the selected items
  appel.contexte.selection = chemins;
  if (dossier && !dossier->empty()) appel.contexte.cible = std::move(*dossier);
  return appel;
}

std::optional<AppelMenu> appelDeMenuDeFond(const EtatDesPastilles& etat,
                                           const std::string& dossier) {
  if (dossier.empty() || !etat.surveille(dossier)) return std::nullopt;
  AppelMenu appel;
  appel.genre = 1;  // the background of the folder shown
  appel.contexte.cible = dossier;
  return appel;
}

}  // namespace mirune::hote
