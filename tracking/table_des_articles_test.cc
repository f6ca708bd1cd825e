#include "tracking/table_des_articles.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace mirune {
namespace {

using Numero = TableDesArticles::Numero;

// Keys found, freed and made again in a random order: every key present is found under its
// own record, and no key is found once freed.
TEST(TableDesArticles, TrouveChaqueCleApresDesAjoutsEtDesRetraitsMeles) {
  TableDesArticles table;
  std::map<std::string, bool> suivis;  // key -> tracked
  std::mt19937 alea(3);
  for (int pas = 0; pas < 40000; ++pas) {
    const std::string dossier = "/r/" + std::to_string(alea() % 64);
    const std::string cle = dossier + "/" + std::to_string(alea() % 64);
    if (alea() % 4 != 0) {
      const Numero n = table.trouverOuCreer(cle);
      if (!table.suivi(n)) table.suivre(n, cle);
      suivis[cle] = true;
    } else {
      const Numero d = table.trouver(dossier);
      if (d != TableDesArticles::aucun) table.oublierLesEnfants(d);
      for (auto it = suivis.lower_bound(dossier + "/");
           it != suivis.end() && it->first.starts_with(dossier + "/");) {
        it = suivis.erase(it);
      }
    }
    if (pas % 997 == 0) {
      for (int d = 0; d < 64; ++d) {
        for (int f = 0; f < 64; ++f) {
          const std::string k = "/r/" + std::to_string(d) + "/" + std::to_string(f);
          const Numero n = table.trouver(k);
          ASSERT_EQ(n != TableDesArticles::aucun, suivis.contains(k)) << k << " at step " << pas;
          if (n != TableDesArticles::aucun) {
            ASSERT_EQ(table.cle(n), k);
          }
        }
      }
    }
  }
}

// Each list's count and bytes, against a walk of the list.
void verifierLesComptes(const TableDesArticles& table) {
  for (const auto liste :
       {TableDesArticles::Liste::aDemander, TableDesArticles::Liste::enReprise}) {
    std::size_t nombre = 0;
    std::size_t octets = 0;
    for (Numero n = table.premier(liste); n != TableDesArticles::aucun;
         n = table.suivantDansSaListe(n)) {
      ++nombre;
      octets +=
          table.cle(n).size() + (table.chemin(n) == table.cle(n) ? 0 : table.chemin(n).size());
    }
    ASSERT_EQ(table.nombre(liste), nombre);
    ASSERT_EQ(table.octets(liste), octets);
  }
}

// Records moved between the lists, out of them, and forgotten while in them.
TEST(TableDesArticles, CompteLesArticlesEtLesOctetsDeChaqueListe) {
  using Liste = TableDesArticles::Liste;
  TableDesArticles table;
  std::mt19937 alea(5);
  const std::vector<std::string> noms = {"a", "bb", "Caf\xC3\xA9", "Cafe\xCC\x81"};
  for (int pas = 0; pas < 5000; ++pas) {
    const std::string dossier = "/r/" + std::to_string(alea() % 8);
    const std::string chemin =
        dossier + "/" + noms[alea() % noms.size()] + std::to_string(alea() % 8);
    // The key of a decomposed spelling is its composed form.
    std::string cle = chemin;
    if (const std::size_t e = cle.find("e\xCC\x81"); e != std::string::npos) {
      cle.replace(e, 3, "\xC3\xA9");
    }
    if (alea() % 8 == 0) {
      const Numero d = table.trouver(dossier);
      if (d != TableDesArticles::aucun) table.oublierLesEnfants(d);
    } else {
      const Numero n = table.trouverOuCreer(cle);
      if (!table.suivi(n)) table.suivre(n, chemin);
      table.mettreDans(n, static_cast<Liste>(alea() % 3));
    }
    verifierLesComptes(table);
  }
}

TEST(TableDesArticles, GardeLEcritureDonneeQuandElleDiffereDeLaCle) {
  TableDesArticles table;
  const std::string cle = "/r/Caf\xC3\xA9";
  const std::string ecriture = "/r/Cafe\xCC\x81";
  const Numero n = table.trouverOuCreer(cle);
  table.suivre(n, ecriture);
  EXPECT_EQ(table.cle(n), cle);
  EXPECT_EQ(table.chemin(n), ecriture);
  EXPECT_EQ(table.trouver(cle), n);
  EXPECT_EQ(table.trouver(ecriture), TableDesArticles::aucun);
}

}  // namespace
}  // namespace mirune
