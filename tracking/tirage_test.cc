#include "tracking/tirage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {
namespace {

using Textes = std::vector<std::string>;

struct Cas {
  const char* nom;
  Textes cles;
};

// Keys of every shape the ordering made batch by batch must keep in byte order: large
// groups that share their beginning (shared out before they are ordered), keys that begin
// others, bytes above 0x7F, one folder far larger than the rest, and sets too small to be
// shared out at all.
std::vector<Cas> lesCas() {
  std::mt19937 alea(7);
  const auto nom = [&alea](std::size_t longueur) {
    std::string texte;
    for (std::size_t i = 0; i < longueur; ++i) {
      static const char* const nonAscii[] = {"\u00e9", "\u00fc", "\u65e5", "\u00c9"};
      if (alea() % 3 == 0) {
        texte += nonAscii[alea() % 4];
      } else {
        texte.push_back(static_cast<char>('a' + alea() % 26));
      }
    }
    return texte;
  };
  Textes numerotes;
  for (int i = 0; i < 30000; ++i) numerotes.push_back("/r/tour/f" + std::to_string(i));
  Textes melanges;
  for (int i = 0; i < 20000; ++i) {
    melanges.push_back("/r/" + nom(1 + alea() % 3) + "/" + nom(alea() % 6));
  }
  Textes emboites;  // each key begins the next ones
  for (std::string texte = "/r"; emboites.size() < 3000;) {
    emboites.push_back(texte);
    texte += static_cast<char>('a' + emboites.size() % 3);
  }
  Textes escalier;  // each group shared out keeps nearly all of the keys, 19 times
  for (int i = 0; i < 20000; ++i) {
    escalier.push_back("/r/" + std::string(static_cast<std::size_t>(i / 1000), 'a') + "b" +
                       std::to_string(i));
  }
  Textes unGrandDossier;
  for (int i = 0; i < 20000; ++i) unGrandDossier.push_back("/r/grand/" + nom(8));
  for (int i = 0; i < 50; ++i) unGrandDossier.push_back("/r/petit" + std::to_string(i));
  Textes peu = {"/r/b", "/r/a", "/r/a/b", "/r"};
  for (Textes* textes : {&numerotes, &melanges, &emboites, &escalier, &unGrandDossier, &peu}) {
    std::shuffle(textes->begin(), textes->end(), alea);
    std::sort(textes->begin(), textes->end());
    textes->erase(std::unique(textes->begin(), textes->end()), textes->end());
    std::shuffle(textes->begin(), textes->end(), alea);
  }
  return {{"numerotes", numerotes},           {"melanges", melanges}, {"emboites", emboites},
          {"unGrandDossier", unGrandDossier}, {"peu", peu},           {"aucun", {}}};
}

Textes parOctets(Textes textes) {
  std::sort(textes.begin(), textes.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) < std::string_view(b);
  });
  return textes;
}

// The path of a key: itself for most, another spelling for some, so that the order is
// seen to follow the keys, not the paths.
std::string cheminDe(const std::string& cle, std::size_t i) {
  return i % 5 == 0 ? "/autre" + std::to_string(i) : cle;
}

TEST(Tirage, DonneLesCheminsDansLOrdreDeLeursClesLotParLot) {
  for (const Cas& cas : lesCas()) {
    Tirage tirage;
    Textes attendus;
    std::vector<std::pair<std::string, std::string>> paires;
    for (std::size_t i = 0; i < cas.cles.size(); ++i) {
      tirage.ajouter(cas.cles[i], cheminDe(cas.cles[i], i));
      paires.emplace_back(cas.cles[i], cheminDe(cas.cles[i], i));
    }
    std::sort(paires.begin(), paires.end(), [](const auto& a, const auto& b) {
      return std::string_view(a.first) < std::string_view(b.first);
    });
    for (const auto& paire : paires) attendus.push_back(paire.second);

    Textes donnes;
    while (auto lot = tirage.lotSuivant()) {
      EXPECT_FALSE(lot->empty()) << cas.nom;
      EXPECT_LE(lot->size(), 256u) << cas.nom;
      const std::vector<std::string> chemins = lot->enChaines();
      donnes.insert(donnes.end(), chemins.begin(), chemins.end());
    }
    EXPECT_EQ(donnes, attendus) << cas.nom;
  }
}

TEST(Tirage, DonneToutDUnCoup) {
  for (const Cas& cas : lesCas()) {
    Tirage tirage;
    for (const std::string& cle : cas.cles) tirage.ajouter(cle, cle);
    EXPECT_EQ(tirage.cheminsParCle(), parOctets(cas.cles)) << cas.nom;
  }
}

}  // namespace
}  // namespace mirune
