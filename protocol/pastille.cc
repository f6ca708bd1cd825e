/*
 * Maps each Pastille to its wire identifier and its Finder label through switches over every kind.
 * The reverse mapping scans allCases<Pastille> and compares each kind's rawValue, so it follows
 * rawValue without a second table.
 */
#include "protocol/pastille.h"

namespace mirune {

std::string_view rawValue(Pastille pastille) {
  switch (pastille) {
    case Pastille::aJour:
      return "a-jour";
    case Pastille::enCours:
      return "en-cours";
    case Pastille::enAttente:
      return "en-attente";
    case Pastille::aVous:
      return "a-vous";
    case Pastille::arretee:
      return "arretee";
  }
  return {};  // not reached: every case is handled above
}

std::string_view libelle(Pastille pastille) {
  switch (pastille) {
    case Pastille::aJour:
      return "À jour";
    case Pastille::enCours:
      return "En cours";
    case Pastille::enAttente:
      return "En attente";
    case Pastille::aVous:
      return "À choisir";
    case Pastille::arretee:
      return "Arrêtée";
  }
  return {};  // not reached: every case is handled above
}

// A linear scan over the five kinds. The empty text equals no identifier, so it gives nothing, and
// so does any near match.
std::optional<Pastille> pastilleDe(std::string_view identifiant) {
  for (const Pastille pastille : allCases<Pastille>) {
    if (rawValue(pastille) == identifiant) return pastille;
  }
  return std::nullopt;
}

}  // namespace mirune
