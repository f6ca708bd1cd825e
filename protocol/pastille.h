// Pastille: the five synchronisation states that an item can show as a badge. The
// identifier of each (`rawValue`) is the word the application sends for an item and the
// name the Finder knows the badge by; `libelle` is the French label given to the Finder.
// The empty text is the identifier of no badge: set on an item, it removes its badge.
// Plain immutable values; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace mirune {

enum class Pastille { aJour, enCours, enAttente, aVous, arretee };

// The five kinds in declaration order: aJour, enCours, enAttente, aVous, arretee.
template <typename Enumeration>
inline constexpr std::array<Enumeration, 0> allCases{};
template <>
inline constexpr std::array<Pastille, 5> allCases<Pastille>{
    Pastille::aJour, Pastille::enCours, Pastille::enAttente, Pastille::aVous, Pastille::arretee};

// The badge identifier: "a-jour", "en-cours", "en-attente", "a-vous", "arretee".
std::string_view rawValue(Pastille pastille);

// The label given to the Finder: "À jour", "En cours", "En attente", "À choisir", "Arrêtée".
std::string_view libelle(Pastille pastille);

// The kind whose identifier is exactly `identifiant` (byte for byte: no trimming, no case
// folding, no normalisation); nothing for every other text, the empty one included.
std::optional<Pastille> pastilleDe(std::string_view identifiant);

}  // namespace mirune
