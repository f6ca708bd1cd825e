/*
 * Tests Decoupeur in three ways. A table lists chunk sequences with the lines, or the failure,
 * expected at each step. Many different cuttings of one stream must give the same lines and
 * leftover. Single bytes are fed up to the limit to find where it fails.
 */
#include "protocol/decoupeur.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "protocol/protocole.h"

namespace mirune {
namespace {

using Lignes = std::vector<std::string>;

// Boundary cases are built at exactly Protocole::ligneMax bytes, the same constant the framer
// uses.
constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);

struct Etape {
  std::string morceau;
  std::optional<Lignes> attendu;  // nothing: the call must fail
};

struct Cas {
  const char* nom;
  std::vector<Etape> etapes;
  std::string reste;  // what the framer keeps after the last step that did not fail
};

TEST(Decoupeur, TableDeMorceaux) {
  // `limite` is a line of exactly the allowed size, and `limite + "x"` is one byte over.
  const std::string limite(kLigneMax, 'x');
  const Cas cas[] = {
      {"sans saut de ligne", {{"abc", Lignes{}}}, "abc"},
      {"ligne en deux morceaux", {{"ab", Lignes{}}, {"c\nd", Lignes{"abc"}}}, "d"},
      {"ligne vide au milieu", {{"x\n\ny\n", Lignes{"x", "", "y"}}}, ""},
      {"saut de ligne en tete", {{"\n", Lignes{""}}, {"\na", Lignes{""}}}, "a"},
      {"0x0D garde", {{"a\r\n", Lignes{"a\r"}}}, ""},
      {"blancs gardes", {{" a \t\n", Lignes{" a \t"}}}, ""},
      {"morceau vide", {{"ab", Lignes{}}, {"", Lignes{}}, {"\n", Lignes{"ab"}}}, ""},
      {"octets quelconques", {{std::string("\0\xFF\n", 3), Lignes{std::string("\0\xFF", 2)}}}, ""},
      {"ligne complete de la taille limite", {{limite + "\n", Lignes{limite}}}, ""},
      {"ligne complete trop longue", {{limite + "x\n", std::nullopt}}, ""},
      {"ligne inachevee de la taille limite puis un octet de plus",
       {{limite, Lignes{}}, {"x", std::nullopt}},
       limite},
      {"ligne inachevee de la taille limite puis sa fin",
       {{limite.substr(1), Lignes{}}, {"x\n", Lignes{limite}}},
       ""},
      {"bonnes lignes puis une trop longue dans le meme morceau",
       {{"a\nb\n" + limite + "x\nc\n", std::nullopt}},
       ""},
      {"bonnes lignes puis une inachevee trop longue dans le meme morceau",
       {{"a\nb\n" + limite + "x", std::nullopt}},
       ""},
      {"plus rien apres une erreur",
       {{limite + "x", std::nullopt}, {"\nbon\n", std::nullopt}, {"bon\n", std::nullopt}},
       ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Decoupeur decoupeur;
    bool echec = false;
    for (std::size_t i = 0; i < c.etapes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto lignes = decoupeur.ajouter(c.etapes[i].morceau);
      EXPECT_EQ(lignes, c.etapes[i].attendu);
      // Once a step is expected to fail, the leftover is no longer compared, because the framer's
      // buffer after a failure is not part of what the table asserts.
      echec = echec || !c.etapes[i].attendu;
    }
    if (!echec) {
      EXPECT_EQ(decoupeur.tampon(), c.reste);
    }
  }
}

// Feeds `flux` cut at `coupures` (increasing offsets) and gives every line returned.
Lignes decouper(const std::string& flux, const std::vector<std::size_t>& coupures,
                std::string* reste) {
  Decoupeur decoupeur;
  Lignes toutes;
  std::size_t debut = 0;
  // There is one more chunk than cuts. For example, cuts {3, 7} on a 10-byte stream give the
  // chunks [0,3), [3,7) and [7,10).
  for (std::size_t i = 0; i <= coupures.size(); ++i) {
    const std::size_t fin = i < coupures.size() ? coupures[i] : flux.size();
    const auto lignes = decoupeur.ajouter(std::string_view(flux).substr(debut, fin - debut));
    EXPECT_TRUE(lignes.has_value());
    if (lignes) toutes.insert(toutes.end(), lignes->begin(), lignes->end());
    debut = fin;
  }
  *reste = decoupeur.tampon();
  return toutes;
}

TEST(Decoupeur, LeDecoupageDesMorceauxNeChangeRien) {
  // The lines cover the empty line, a lone 0x0D, UTF-8, a NUL and 70000 bytes that cross a
  // 65536-byte cut.
  const Lignes lignes = {
      R"({"v":1,"id":1,"r":{}})", "", "", "\r", "caf\xC3\xA9 ", std::string(70000, 'z'),
      std::string("\0", 1)};
  std::string flux;
  for (const std::string& ligne : lignes) flux += ligne + "\n";
  // This unfinished tail must remain as the leftover in every cutting.
  flux += "inachev\xC3\xA9";

  std::vector<std::vector<std::size_t>> decoupages;
  decoupages.push_back({});  // all at once
  std::vector<std::size_t> octet_par_octet;
  // Cuts at every offset from 1 to size-1 make each byte a chunk of its own.
  for (std::size_t i = 1; i < flux.size(); ++i) octet_par_octet.push_back(i);
  decoupages.push_back(octet_par_octet);
  std::vector<std::size_t> par_65536;  // the size of the reader's reads
  for (std::size_t i = 65536; i < flux.size(); i += 65536) par_65536.push_back(i);
  decoupages.push_back(par_65536);
  // The fixed seed makes the 20 random cuttings the same on every run, with steps of 1 to 3000
  // bytes.
  std::mt19937 alea(42);
  for (int essai = 0; essai < 20; ++essai) {
    std::vector<std::size_t> coupures;
    std::uniform_int_distribution<std::size_t> pas(1, 3000);
    for (std::size_t i = pas(alea); i < flux.size(); i += pas(alea)) coupures.push_back(i);
    decoupages.push_back(coupures);
  }

  for (std::size_t i = 0; i < decoupages.size(); ++i) {
    SCOPED_TRACE(i);
    std::string reste;
    EXPECT_EQ(decouper(flux, decoupages[i], &reste), lignes);
    EXPECT_EQ(reste, "inachev\xC3\xA9");
  }
}

// ligneMax chunks of one byte are each accepted and give no line. The next byte makes the
// unfinished line ligneMax+1 bytes long, and the call fails.
TEST(Decoupeur, LigneTropLongueOctetParOctet) {
  Decoupeur decoupeur;
  for (std::size_t i = 0; i < kLigneMax; ++i) {
    ASSERT_EQ(decoupeur.ajouter("y"), Lignes{}) << i;
  }
  EXPECT_EQ(decoupeur.ajouter("y"), std::nullopt);
}

}  // namespace
}  // namespace mirune
