/*
 * Gives each link state its fixed log sentence and keeps a state from being reported twice in a
 * row. Chroniqueur::noter compares the new state with the last one it let through, using the
 * defaulted equality. A priseInjoignable with a new error number therefore counts as a change.
 */
#include "link/etat_du_lien.h"

namespace mirune {

std::string EtatDuLien::phrase() const {
  switch (cas_) {
    case Cas::priseInjoignable:
      return "la prise de l'application ne se joint pas (erreur " + std::to_string(erreur_) +
             ") : aucune pastille, nouvel essai toutes les cinq secondes";
    case Cas::relie:
      return "relié à l'application : les pastilles et le clic droit passent par elle";
    case Cas::priseAbsente:
      return "l'application n'est pas ouverte, ou n'a pas ouvert sa prise : aucune pastille, "
             "nouvel essai toutes les cinq secondes";
    case Cas::refuse:
      return "le programme qui écoute la prise n'est pas l'application signée attendue : lien "
             "refusé, aucune pastille";
    case Cas::coupe:
      return "lien avec l'application coupé : les pastilles s'effacent jusqu'au retour";
    case Cas::occupee:
      return "l'application est occupée et ne prend pas la connexion : aucune pastille, "
             "nouvel essai toutes les cinq secondes";
    case Cas::remplace:
      return "le programme qui écoute la prise a été remplacé sur le disque depuis son "
             "lancement (une mise à jour) : lien refusé, aucune pastille, nouvel essai toutes "
             "les cinq secondes";
  }
  // Reached only if cas_ holds a value outside the listed cases, and gives an empty sentence then.
  return {};
}

std::optional<EtatDuLien> Chroniqueur::noter(const EtatDuLien& etat) {
  // The first call always passes, since dernier_ starts empty; for example coupe, coupe, relie
  // yields coupe, nothing, relie.
  if (dernier_ == etat) return std::nullopt;
  dernier_ = etat;
  return etat;
}

}  // namespace mirune
