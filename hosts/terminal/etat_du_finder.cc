#include "hosts/terminal/etat_du_finder.h"

#include <variant>

namespace mirune::hote {

bool estDans(std::string_view chemin, std::string_view dossier) {
  if (dossier.empty() || !chemin.starts_with(dossier)) return false;
  if (chemin.size() == dossier.size() || dossier == "/") return true;
  return dossier.back() == '/' || chemin[dossier.size()] == '/';
}

void EtatDuFinder::appliquer(const EffetDeLExtension& effet) {
  struct Application {
    EtatDuFinder& etat;

    void operator()(const EffetPret& pret) const {
      etat.pret = true;
      etat.classe = pret.classe;
      etat.pid = pret.pid;
    }
    void operator()(const EffetDossiers& dossiers) const { etat.dossiers = dossiers.dossiers; }
    void operator()(const EffetImage& image) const {
      etat.images[image.identifiant] = {image.libelle, image.taille, image.representations};
    }
    void operator()(const EffetPastille& pastille) const {
      if (pastille.identifiant.empty()) {
        etat.pastilles.erase(pastille.chemin);
      } else {
        etat.pastilles[pastille.chemin] = pastille.identifiant;
      }
    }
    void operator()(const EffetMenu& menu) const {
      etat.menu = menu.articles;
      ++etat.menus;
    }
    void operator()(const EffetChoisi&) const { ++etat.choix; }
    void operator()(const EffetJournal&) const {}
    void operator()(const EffetErreur& erreur) const {
      ++etat.erreurs;
      etat.derniereErreur = erreur.raison;
    }
  };
  ++effets;
  std::visit(Application{*this}, effet);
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
