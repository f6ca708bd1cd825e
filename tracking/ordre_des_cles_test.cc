#include "tracking/ordre_des_cles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {
namespace {

using Textes = std::vector<std::string>;

// The texts in the order given by ordreCroissant, and the order itself is a permutation.
Textes ordonnes(const Textes& textes) {
  const std::vector<std::string_view> vues(textes.begin(), textes.end());
  const std::vector<std::uint32_t> ordre = ordreCroissant(vues);
  std::vector<std::uint32_t> positions = ordre;
  std::sort(positions.begin(), positions.end());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    EXPECT_EQ(positions[i], i) << "not a permutation";
  }
  Textes resultat;
  for (const std::uint32_t i : ordre) resultat.push_back(textes[i]);
  return resultat;
}

Textes triesParOctets(Textes textes) {
  std::sort(textes.begin(), textes.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) < std::string_view(b);
  });
  return textes;
}

TEST(OrdreCroissant, OrdonneParOctetsSansSigne) {
  const std::vector<Textes> cas = {
      {},
      {"/a"},
      {"/b", "/a"},
      {"/a/b", "/a", "/a/"},
      {"/r/f10", "/r/f2", "/r/f1", "/r/f"},
      {"/r/\xC3\xA9", "/r/z", "/r/e"},  // bytes above 0x7F come after ASCII
      {std::string("/a\0", 3), "/a", std::string("/a\0b", 4)},
      {"", "/", ""},
      {"/r/ab", "/r/ab", "/r/a"},
  };
  for (const Textes& textes : cas) {
    EXPECT_EQ(ordonnes(textes), triesParOctets(textes));
  }
}

// Many texts with long shared beginnings, ends within and past each head of eight bytes,
// NUL and high bytes, repeats, in groups large enough for every way of sorting.
TEST(OrdreCroissant, CommeUnTriDesTextesEntiers) {
  std::mt19937 alea(11);
  const std::string alphabet = std::string("ab/\0\xFF", 5);
  for (const std::size_t nombre : {std::size_t{30}, std::size_t{300}, std::size_t{5000}}) {
    for (int tour = 0; tour < 4; ++tour) {
      const std::string socle = std::string(alea() % 40, 'p');
      Textes textes;
      for (std::size_t i = 0; i < nombre; ++i) {
        std::string texte = socle;
        if (alea() % 2) texte += std::string(8 * (alea() % 3), 'q');  // a whole head in common
        const std::size_t longueur = alea() % 20;
        for (std::size_t k = 0; k < longueur; ++k) texte += alphabet[alea() % alphabet.size()];
        textes.push_back(texte);
        if (alea() % 10 == 0) textes.push_back(texte);
      }
      EXPECT_EQ(ordonnes(textes), triesParOctets(textes)) << nombre << " texts";
    }
  }
}

// The order in which a folder lists its items, the tracking store's usual input.
TEST(OrdreCroissant, CheminsDansLOrdreDeLeursDossiers) {
  Textes textes;
  for (int dossier = 0; dossier < 300; ++dossier) {
    for (int f = 0; f < 100; ++f) {
      textes.push_back("/home/u/Mirune/tour" + std::to_string(dossier) + "/f" + std::to_string(f));
    }
  }
  EXPECT_EQ(ordonnes(textes), triesParOctets(textes));
}

}  // namespace
}  // namespace mirune
