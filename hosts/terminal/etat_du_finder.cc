#include "hosts/terminal/etat_du_finder.h"

namespace mirune::hote {

bool estDans(std::string_view chemin, std::string_view dossier) {
  if (dossier.empty() || !chemin.starts_with(dossier)) return false;
  if (chemin.size() == dossier.size() || dossier == "/") return true;
  return dossier.back() == '/' || chemin[dossier.size()] == '/';
}

void EtatDuFinder::appliquer(const EffetDeLExtension& effet) {
  ++effets;
  using Genre = EffetDeLExtension::Genre;
  switch (effet.genre) {
    case Genre::pret:
      pret = true;
      classe = effet.classe;
      pid = effet.pid;
      break;
    case Genre::dossiers:
      dossiers = effet.dossiers;
      break;
    case Genre::image:
      images[effet.identifiant] = {effet.libelle, effet.taille, effet.representations};
      break;
    case Genre::pastille:
      if (effet.identifiant.empty()) {
        pastilles.erase(effet.chemin);
      } else {
        pastilles[effet.chemin] = effet.identifiant;
      }
      break;
    case Genre::menu:
      menu = effet.articles;
      ++menus;
      break;
    case Genre::choisi:
      ++choix;
      break;
    case Genre::journal:
      if (estUnGesteRecu(effet.entree.phrase)) ++gestesRecus;
      break;
    case Genre::erreur:
      ++erreurs;
      derniereErreur = effet.raison;
      break;
  }
}

bool estUnGesteRecu(std::string_view phrase) {
  return phrase.starts_with("geste « ") &&
         phrase.find(" » reçu par l'application") != std::string_view::npos;
}

bool EtatDuFinder::surveille(std::string_view chemin) const {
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
