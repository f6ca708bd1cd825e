// What the scenario looks for in what it observed: the badge each item carries, a line of
// a kind, a log sentence, a command's outcome, a line of the application. Pure functions of
// the lines (packaging/ligne_du_finder.h); for the scenario's own files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/ligne_du_finder.h"

namespace mirune::demo::observees {

// The badge each path carries according to the Finder's lines from `depuis` on (the last
// one set wins; "" for a badge removed).
inline std::map<std::string, std::string> pastillesDepuis(const std::vector<LigneDuFinder>& lignes,
                                                          std::size_t depuis) {
  std::map<std::string, std::string> pastilles;
  for (std::size_t i = depuis; i < lignes.size(); ++i) {
    const LigneDuFinder& ligne = lignes[i];
    if (ligne.genre == LigneDuFinder::Genre::effet && ligne.mot == "pastille") {
      pastilles[ligne.chemin] = ligne.identifiant;
    }
  }
  return pastilles;
}

// The first line from `depuis` on that satisfies `critere`, or nullptr.
template <typename Critere>
const LigneDuFinder* trouver(const std::vector<LigneDuFinder>& lignes, std::size_t depuis,
                             Critere critere) {
  for (std::size_t i = depuis; i < lignes.size(); ++i) {
    if (critere(lignes[i])) return &lignes[i];
  }
  return nullptr;
}

// The first log sentence from `depuis` on that is `phrase` (or begins with it).
inline const LigneDuFinder* phraseDuJournal(const std::vector<LigneDuFinder>& lignes,
                                            std::size_t depuis, std::string_view phrase,
                                            bool prefixe = false) {
  return trouver(lignes, depuis, [&](const LigneDuFinder& ligne) {
    return ligne.genre == LigneDuFinder::Genre::effet && ligne.mot == "journal" &&
           (prefixe ? ligne.phrase.starts_with(phrase) : ligne.phrase == phrase);
  });
}

// The first outcome of a command from `depuis` on.
inline const LigneDuFinder* resultat(const std::vector<LigneDuFinder>& lignes, std::size_t depuis) {
  return trouver(lignes, depuis, [](const LigneDuFinder& ligne) {
    return ligne.genre == LigneDuFinder::Genre::resultat;
  });
}

// Whether a line of the application from `depuis` on is `attendue` (or begins with it).
inline bool ligneDepuis(const std::vector<std::string>& lignes, std::size_t depuis,
                        std::string_view attendue, bool prefixe = false) {
  return std::any_of(lignes.begin() + static_cast<std::ptrdiff_t>(depuis), lignes.end(),
                     [&](const std::string& ligne) {
                       return prefixe ? ligne.starts_with(attendue) : ligne == attendue;
                     });
}

}  // namespace mirune::demo::observees
