/*
 * Checks Pastille against a fixed expected table: the order of allCases, each identifier and
 * label, the round trip through pastilleDe, and that near misses of an identifier give nothing.
 */
#include "protocol/pastille.h"

#include <gtest/gtest.h>

#include <string>

namespace mirune {
namespace {

// One expected kind with the exact bytes of its identifier and its label.
struct Cas {
  Pastille pastille;
  std::string_view identifiant;
  std::string_view libelle;
};

// Labels spelled with their precomposed code points, independently of the source file.
constexpr Cas kCas[] = {
    {Pastille::aJour, "a-jour", "\xC3\x80 jour"},
    {Pastille::enCours, "en-cours", "En cours"},
    {Pastille::enAttente, "en-attente", "En attente"},
    {Pastille::aVous, "a-vous", "\xC3\x80 choisir"},
    {Pastille::arretee, "arretee", "Arr\xC3\xAAt\xC3\xA9\x65"},
};

TEST(Pastille, IdentifiantsLibellesEtOrdreDeDeclaration) {
  // ASSERT rather than EXPECT: the loop below indexes allCases by the table's positions, and would
  // run out of bounds if the sizes differed.
  ASSERT_EQ(allCases<Pastille>.size(), std::size(kCas));
  for (std::size_t i = 0; i < std::size(kCas); ++i) {
    SCOPED_TRACE(kCas[i].identifiant);
    EXPECT_EQ(allCases<Pastille>[i], kCas[i].pastille);
    EXPECT_EQ(rawValue(kCas[i].pastille), kCas[i].identifiant);
    EXPECT_EQ(libelle(kCas[i].pastille), kCas[i].libelle);
    EXPECT_EQ(pastilleDe(kCas[i].identifiant), kCas[i].pastille);
  }
}

TEST(Pastille, SeulLIdentifiantExactDonneUnePastille) {
  // Each text differs from a real identifier by case, a space, a separator, a missing or extra
  // byte, accents, or a trailing NUL. The last one needs the length-taking constructor to keep its
  // NUL.
  const std::string refuses[] = {"",         "A-VOUS",
                                 "A-vous",   "a-vous ",
                                 " a-vous",  "a_vous",
                                 "avous",    "a-vous\n",
                                 "arrêtée",  "À jour",
                                 "en cours", "a-jou",
                                 "a-jourx",  std::string("a-vous\0", 7)};
  for (const std::string& texte : refuses) {
    EXPECT_EQ(pastilleDe(texte), std::nullopt) << texte;
  }
}

}  // namespace
}  // namespace mirune
