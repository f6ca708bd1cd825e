#include "tracking/table_des_articles.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {
namespace {

using Numero = TableDesArticles::Numero;

// One random step: tracks an item, one of `fichiers` names in one of `dossiers` folders, or,
// one time in `unSur`, forgets a folder's items; `suivis` (key -> tracked) follows.
void pasAuHasard(TableDesArticles& table, std::map<std::string, bool>& suivis, std::mt19937& alea,
                 unsigned dossiers, unsigned fichiers, unsigned unSur) {
  const std::string dossier = "/r/" + std::to_string(alea() % dossiers);
  const std::string cle = dossier + "/" + std::to_string(alea() % fichiers);
  if (alea() % unSur != 0) {
    const Numero n = table.trouverOuCreer(cle);
    if (!table.suivi(n)) table.suivre(n, cle);
    suivis[cle] = true;
    return;
  }
  const Numero d = table.trouver(dossier);
  if (d != TableDesArticles::aucun) table.oublierLesEnfants(d);
  for (auto it = suivis.lower_bound(dossier + "/");
       it != suivis.end() && it->first.starts_with(dossier + "/");) {
    it = suivis.erase(it);
  }
}

// Items tracked, forgotten and tracked again in a random order, their records freed and
// given to other keys meanwhile: a list emptied in order gives its items in ascending
// order of their keys, whichever share of the tracked items it holds.
TEST(TableDesArticles, VideUneListeDansLOrdreDesClesApresDesAjoutsEtDesRetraitsMeles) {
  TableDesArticles table;
  std::map<std::string, bool> suivis;  // key -> tracked
  std::mt19937 alea(5);
  for (int pas = 0; pas < 20000; ++pas) {
    // Few folders of many possible items: a forgotten item's record mostly comes back as
    // another item.
    pasAuHasard(table, suivis, alea, 8, 4096, 16);
    if (pas % 251 != 0) continue;
    // All of them, or one in three.
    const bool tous = pas % 2 == 0;
    std::vector<std::string> attendus;
    for (const auto& [k, suivi] : suivis) {
      if (!tous && alea() % 3 != 0) continue;
      table.mettreDans(table.trouver(k), TableDesArticles::Liste::aDemander);
      attendus.push_back(k);  // the map gives them in byte order
    }
    std::vector<std::string> donnes;
    table.viderLaListeDansLOrdre(TableDesArticles::Liste::aDemander,
                                 [&donnes](std::string_view c, std::string_view chemin, Numero) {
                                   EXPECT_EQ(c, chemin);
                                   donnes.emplace_back(c);
                                 });
    ASSERT_EQ(donnes, attendus) << "at step " << pas;
    ASSERT_TRUE(table.vide(TableDesArticles::Liste::aDemander));
  }
}

// Keys found, freed and made again in a random order: every key present is found under its
// own record, and no key is found once freed.
TEST(TableDesArticles, TrouveChaqueCleApresDesAjoutsEtDesRetraitsMeles) {
  TableDesArticles table;
  std::map<std::string, bool> suivis;  // key -> tracked
  std::mt19937 alea(3);
  for (int pas = 0; pas < 40000; ++pas) {
    pasAuHasard(table, suivis, alea, 64, 64, 4);
    if (pas % 997 == 0) {
      // Every key, present or not, and one that no record can hold, looked up one by one
      // and all together (in groups, the last one partial).
      std::vector<std::string> cles{""};
      for (int d = 0; d < 64; ++d) {
        for (int f = 0; f < 64; ++f)
          cles.push_back("/r/" + std::to_string(d) + "/" + std::to_string(f));
      }
      const std::vector<std::string_view> vues(cles.begin(), cles.end());
      std::vector<Numero> ensemble(vues.size());
      table.trouverTous(vues, ensemble);
      for (std::size_t i = 0; i < cles.size(); ++i) {
        const std::string& k = cles[i];
        const Numero n = table.trouver(k);
        ASSERT_EQ(n != TableDesArticles::aucun, suivis.contains(k)) << k << " at step " << pas;
        ASSERT_EQ(ensemble[i], n) << k << " at step " << pas;
        if (n != TableDesArticles::aucun) {
          ASSERT_EQ(table.cle(n), k);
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

// Emptying a list visits each of its records once, whether the list holds most records or
// a few of them, and leaves the other list as it was.
TEST(TableDesArticles, ViderUneListeVisiteChacunDeSesArticlesUneFois) {
  using Liste = TableDesArticles::Liste;
  for (const std::size_t tousLesCombien : {std::size_t{1}, std::size_t{2}, std::size_t{50}}) {
    SCOPED_TRACE("un article sur " + std::to_string(tousLesCombien));
    TableDesArticles table;
    std::map<Numero, int> attendus;  // record -> visits
    for (std::size_t i = 0; i < 1000; ++i) {
      const std::string cle = "/r/" + std::to_string(i);
      const Numero n = table.trouverOuCreer(cle);
      table.suivre(n, cle);
      if (i % tousLesCombien == 0) {
        table.mettreDans(n, Liste::aDemander);
        attendus[n] = 0;
      } else if (i % 3 == 0) {
        table.mettreDans(n, Liste::enReprise);
      }
    }
    const std::size_t enReprise = table.nombre(Liste::enReprise);
    table.viderLaListe(Liste::aDemander,
                       [&](std::string_view cle, std::string_view chemin, Numero) {
                         EXPECT_EQ(cle, chemin);
                         ++attendus.at(table.trouver(cle));
                       });
    for (const auto& [n, visites] : attendus) {
      EXPECT_EQ(visites, 1) << table.cle(n);
      EXPECT_EQ(table.liste(n), Liste::aucune);
    }
    EXPECT_TRUE(table.vide(Liste::aDemander));
    EXPECT_EQ(table.nombre(Liste::enReprise), enReprise);
    verifierLesComptes(table);
    // The emptied list takes records again.
    table.mettreDans(attendus.begin()->first, Liste::aDemander);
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
