// Reading the terminal Finder's machine-readable lines: each kind the scenario follows,
// and lines it must not take for what they are not.
#include "packaging/ligne_du_finder.h"

#include <gtest/gtest.h>

namespace mirune::demo {
namespace {

using Genre = LigneDuFinder::Genre;

TEST(LigneDuFinder, LitLesLignesQueLeScenarioSuit) {
  // Keys that are not read, such as classe, are ignored.
  const auto pret = lireLigneDuFinder(R"({"effet":"pret","classe":"FinderSync","pid":1234})");
  EXPECT_EQ(pret.genre, Genre::effet);
  EXPECT_EQ(pret.mot, "pret");
  EXPECT_EQ(pret.pid, 1234);

  const auto pastille =
      lireLigneDuFinder(R"({"effet":"pastille","identifiant":"","chemin":"\/r\/a é.txt"})");
  EXPECT_EQ(pastille.mot, "pastille");
  EXPECT_EQ(pastille.identifiant, "");
  EXPECT_EQ(pastille.chemin, "/r/a é.txt");

  const auto image = lireLigneDuFinder(
      R"({"effet":"image","identifiant":"a-jour","libelle":"À jour","taille":[320,320]})");
  EXPECT_EQ(image.identifiant, "a-jour");
  EXPECT_EQ(image.libelle, "À jour");

  const auto journal = lireLigneDuFinder(
      R"({"effet":"journal","niveau":"erreur","sous-systeme":"s","categorie":"c","phrase":"p\n"})");
  EXPECT_EQ(journal.niveau, "erreur");
  EXPECT_EQ(journal.phrase, "p\n");

  const auto ls = lireLigneDuFinder(
      R"({"resultat":"ls","dossier":"\/r","elements":[{"nom":"a","chemin":"\/r\/a","pastille":"a-jour","libelle":"À jour"},{"nom":"b","chemin":"\/r\/b","pastille":null,"libelle":null}]})");
  EXPECT_EQ(ls.genre, Genre::resultat);
  ASSERT_EQ(ls.elements.size(), 2u);
  EXPECT_EQ(ls.elements[0].pastille, "a-jour");
  EXPECT_EQ(ls.elements[0].libelle, "À jour");
  EXPECT_EQ(ls.elements[1].nom, "b");
  EXPECT_FALSE(ls.elements[1].pastille);

  const auto menu = lireLigneDuFinder(
      R"({"resultat":"menu","articles":[{"article":1,"titre":"Copier le lien de partage","action":"copierLeLien:"}]})");
  ASSERT_TRUE(menu.articles);
  ASSERT_EQ(menu.articles->size(), 1u);
  EXPECT_EQ((*menu.articles)[0].numero, 1);
  EXPECT_EQ((*menu.articles)[0].titre, "Copier le lien de partage");
  // A null articles means no menu at all, as opposed to a present but empty list.
  EXPECT_FALSE(lireLigneDuFinder(R"({"resultat":"menu","articles":null})").articles);

  // The article key of choisi is not read; only its titre is.
  EXPECT_EQ(lireLigneDuFinder(R"({"resultat":"choisi","article":1,"titre":"T"})").titre, "T");
  EXPECT_EQ(lireLigneDuFinder(R"({"resultat":"erreur","raison":"R"})").raison, "R");

  const auto finNormale = lireLigneDuFinder(R"({"evenement":"fin","code":0,"attendue":true})");
  EXPECT_EQ(finNormale.genre, Genre::evenement);
  EXPECT_EQ(finNormale.code, 0);
  EXPECT_FALSE(finNormale.signal);
  EXPECT_TRUE(finNormale.attendue);
  const auto finTuee = lireLigneDuFinder(R"({"evenement":"fin","signal":9,"attendue":false})");
  EXPECT_EQ(finTuee.signal, 9);
  EXPECT_FALSE(finTuee.attendue);

  // The pastille word under appel fills nothing, although the same word under effet would fill
  // chemin.
  const auto appel = lireLigneDuFinder(R"({"appel":"pastille","chemin":"\/r\/a"})");
  EXPECT_EQ(appel.genre, Genre::appel);
  EXPECT_EQ(appel.mot, "pastille");
  EXPECT_EQ(appel.chemin, "");  // a call is not a badge set
}

TEST(LigneDuFinder, CeQuiNEstPasUneLigneSuivieEstIllisible) {
  // Each case fails a different check: not JSON, not an object, no first key, an unknown kind, a
  // word that is not a string, a field missing or of the wrong type, fin with neither or both of
  // code and signal, and text after the object.
  const char* const cas[] = {
      "",
      "pas du JSON",
      "[1,2]",
      R"({})",
      R"({"autre":"pret"})",
      R"({"effet":1})",
      R"({"effet":"pret","pid":"1234"})",
      R"({"effet":"pastille","chemin":"\/r\/a"})",
      R"({"effet":"journal","niveau":"defaut"})",
      R"({"resultat":"ls","elements":[{"nom":"a"}]})",
      R"({"resultat":"menu","articles":[{"article":"1","titre":"T","action":"a:"}]})",
      R"({"evenement":"fin","attendue":true})",
      R"({"evenement":"fin","code":0,"signal":9,"attendue":false})",
      R"({"effet":"pret","pid":1} trop)",
  };
  for (const char* texte : cas) {
    const auto ligne = lireLigneDuFinder(texte);
    EXPECT_EQ(ligne.genre, Genre::illisible) << texte;
    // The original text is kept even for an unreadable line, so the caller can still report what
    // came.
    EXPECT_EQ(ligne.texte, texte);
  }
}

}  // namespace
}  // namespace mirune::demo
