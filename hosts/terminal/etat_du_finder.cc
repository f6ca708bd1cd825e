/*
 * Folds the extension's effects into an EtatDuFinder and answers questions about it. appliquer
 * counts every effect, then std::visit hands it to Application. Application overwrites the latest
 * values (readiness, watched folders, menu, last error), fills the image and badge maps by key, or
 * bumps a counter. libelleDe follows an item's badge identifier into the images map, so it answers
 * only once both the badge and its image have arrived, in either order.
 */
#include "hosts/terminal/etat_du_finder.h"

#include <variant>

namespace mirune::hote {
namespace {

// Applies one effect of each kind to the state.
struct Application {
  // This is the state being changed; an Application lives for one visit only.
  EtatDuFinder& etat;

  void operator()(const EffetPret& effet) const {
    etat.pret = true;
    etat.classe = effet.classe;
    etat.pid = effet.pid;
  }
  void operator()(const EffetDossiers& effet) const { etat.dossiers = effet.dossiers; }
  void operator()(const EffetImage& effet) const {
    // A repeated identifier replaces the earlier image.
    etat.images[effet.identifiant] = {effet.libelle, effet.taille, effet.representations};
  }
  void operator()(const EffetPastille& effet) const {
    // An empty identifier removes the item's badge; erasing a path that has none does nothing.
    if (effet.identifiant.empty()) {
      etat.pastilles.erase(effet.chemin);
    } else {
      etat.pastilles[effet.chemin] = effet.identifiant;
    }
  }
  void operator()(const EffetMenu& effet) const {
    // menus counts even a menu of nothing, so a waiter sees that a new menu arrived.
    etat.menu = effet.articles;
    ++etat.menus;
  }
  void operator()(const EffetChoisi&) const { ++etat.choix; }
  void operator()(const EffetJournal& effet) const {
    // Only journal sentences of the gesture form count; other entries change nothing but effets.
    if (estUnGesteRecu(effet.entree.phrase)) ++etat.gestesRecus;
  }
  void operator()(const EffetErreur& effet) const {
    ++etat.erreurs;
    etat.derniereErreur = effet.raison;
  }
};

}  // namespace

// This is a prefix match cut at path components. For "/a/bc" in "/a/b", the prefix matches and the
// sizes differ, but chemin[4] is 'c', so the result is false; "/a/b/c" has '/' there and is
// inside. An empty folder contains nothing.
bool estDans(std::string_view chemin, std::string_view dossier) {
  if (dossier.empty() || !chemin.starts_with(dossier)) return false;
  if (chemin.size() == dossier.size() || dossier == "/") return true;
  return dossier.back() == '/' || chemin[dossier.size()] == '/';
}

void EtatDuFinder::appliquer(const EffetDeLExtension& effet) {
  ++effets;
  std::visit(Application{*this}, effet);
}

bool estUnGesteRecu(std::string_view phrase) {
  // Only the opening and the later phrase are checked; the word and count between them are not.
  return phrase.starts_with("geste « ") &&
         phrase.find(" » reçu par l'application") != std::string_view::npos;
}

bool EtatDuFinder::surveille(std::string_view chemin) const {
  // It stops at the first watched folder that contains the path.
  for (const std::string& dossier : dossiers) {
    if (estDans(chemin, dossier)) return true;
  }
  return false;
}

std::optional<std::string> EtatDuFinder::pastilleDe(const std::string& chemin) const {
  const auto trouvee = pastilles.find(chemin);
  if (trouvee == pastilles.end()) return std::nullopt;
  return trouvee->second;
}

std::optional<std::string> EtatDuFinder::libelleDe(const std::string& chemin) const {
  const auto identifiant = pastilleDe(chemin);
  if (!identifiant) return std::nullopt;
  const auto image = images.find(*identifiant);
  if (image == images.end()) return std::nullopt;
  return image->second.libelle;
}

}  // namespace mirune::hote
