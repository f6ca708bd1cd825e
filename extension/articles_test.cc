/*
 * Tests the context-menu items. It checks their texts and the selector round trip, the request
 * each item builds and its cut at 256 paths, and which items a selection or a clicked folder
 * offers against two fixed roots. It also checks the menu that menuDe builds. Table-driven cases
 * exercise Racines' canonicalization, including a root spelled with a precomposed character and
 * reached through the decomposed spelling. A recording target checks that each item's action
 * reaches it with the right sender, and that a menu does not keep its target alive.
 */
#include "extension/articles.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mirune {

// Readable lists in failure messages.
std::ostream& operator<<(std::ostream& flux, Article article) {
  // Lets gtest print Article values in EXPECT_EQ failure messages; it is found through the enum's
  // namespace.
  return flux << (article == Article::copierLeLien ? "copierLeLien" : "envoyer");
}

namespace {

using Articles = std::vector<Article>;
using Chemins = std::vector<std::string>;

const Articles aucun;
const Articles envoyerSeul = {Article::envoyer};
const Articles lesDeux = {Article::copierLeLien, Article::envoyer};

// "é" precomposed (U+00E9) and decomposed (e, U+0301): canonically the same path.
const std::string compose = "\xC3\xA9";
const std::string decompose = "e\xCC\x81";

// The second root uses the precomposed spelling; the cases below reach it with the decomposed one,
// so they pass only if comparison is done on canonical forms.
const Racines racines({"/Users/ana/Mirune", "/Volumes/Disque/Caf" + compose});

TEST(Textes, SontCeuxQueLUtilisateurVoit) {
  EXPECT_EQ(Textes::copierLeLien, "Copier le lien de partage");
  // One ellipsis character (E2 80 A6), not three full stops.
  EXPECT_EQ(Textes::envoyer, "Envoyer avec Mirune\xE2\x80\xA6");
  EXPECT_EQ(titre(Article::copierLeLien), Textes::copierLeLien);
  EXPECT_EQ(titre(Article::envoyer), Textes::envoyer);
}

TEST(Articles, SelecteursEtRetour) {
  EXPECT_EQ(selecteur(Article::copierLeLien), "copierLeLien:");
  EXPECT_EQ(selecteur(Article::envoyer), "envoyerAvecMirune:");
  // Each selector maps back to its own item.
  for (const Article article : lesDeux) EXPECT_EQ(articleDuSelecteur(selecteur(article)), article);
  for (std::string_view autre :
       {"", "copierLeLien", "envoyerAvecMirune", "envoyer:", "CopierLeLien:", "copierLeLien: "}) {
    EXPECT_EQ(articleDuSelecteur(autre), std::nullopt) << autre;
  }
}

TEST(Articles, DemandeConfieeParChaqueArticle) {
  const Chemins deux = {"/Users/ana/Mirune/b", "/Users/ana/Mirune/a"};
  EXPECT_EQ(demandeDe(Article::copierLeLien, deux), Demande::copierLeLien(deux));
  EXPECT_EQ(demandeDe(Article::copierLeLien, deux).mot(), "copier-lien");
  EXPECT_EQ(demandeDe(Article::envoyer, deux), Demande::envoyer(deux));
  EXPECT_EQ(demandeDe(Article::envoyer, deux).mot(), "envoyer");
  // Nothing selected and no folder targeted: the request goes all the same, empty.
  EXPECT_EQ(demandeDe(Article::envoyer, {}), Demande::envoyer({}));
}

TEST(Articles, DemandeGardeLesPremiers256CheminsDansLOrdre) {
  Chemins troisCents;
  // 300 distinct paths in a root; both items must keep exactly the first 256, in the given order.
  for (int i = 0; i < 300; ++i) troisCents.push_back("/Users/ana/Mirune/f" + std::to_string(i));
  const Chemins premiers(troisCents.begin(), troisCents.begin() + 256);
  for (const Article article : lesDeux) {
    const Demande demande = demandeDe(article, troisCents);
    EXPECT_EQ(demande.chemins(), premiers);
    // The cut request can still be written as a line.
    EXPECT_TRUE(demande.ligne(1).has_value());  // within the protocol's limits
  }
  // Exactly 256 paths: nothing is cut at the boundary.
  const Chemins exactement(troisCents.begin(), troisCents.begin() + 256);
  EXPECT_EQ(demandeDe(Article::copierLeLien, exactement).chemins(), exactement);
}

TEST(Articles, PourUneSelection) {
  struct Cas {
    const char* quoi;
    Chemins selection;
    Articles attendus;
  };
  // Among these, relative paths, "..", ".", a doubled slash and an empty path have no canonical
  // form. Alone they give no item. Beside a path inside a root they are ignored and both items
  // stay. A path that would resolve inside a root but has no canonical form cannot lift an outside
  // path to both items.
  const std::vector<Cas> cas = {
      {"nothing selected", {}, aucun},
      {"two files inside", {"/Users/ana/Mirune/a.txt", "/Users/ana/Mirune/sous/b.txt"}, lesDeux},
      {"the root itself", {"/Users/ana/Mirune"}, lesDeux},
      {"inside, trailing slash", {"/Users/ana/Mirune/dossier/"}, lesDeux},
      {"inside the second root, other spelling",
       {"/Volumes/Disque/Caf" + decompose + "/x"},
       lesDeux},
      {"one inside, one in the home folder", {"/Users/ana/Mirune/a", "/Users/ana/a"}, envoyerSeul},
      {"one outside first", {"/Users/ana/a", "/Users/ana/Mirune/a"}, envoyerSeul},
      {"only outside", {"/Users/ana/a", "/tmp/b"}, envoyerSeul},
      {"a name that only begins like the root", {"/Users/ana/MiruneX/a"}, envoyerSeul},
      {"the root's parent", {"/Users/ana"}, envoyerSeul},
      {"none has a canonical form",
       {"", "relatif/a", "/Users/ana/Mirune/../a", "/Users/ana//Mirune/a",
        "/Users/ana/Mirune/\xFF"},
       aucun},
      {"inside, and some without a canonical form",
       {"relatif", "/Users/ana/Mirune/a", "/Users/ana/Mirune/./b"},
       lesDeux},
      {"outside, and one without a canonical form that would be inside",
       {"/Users/ana/b", "/Users/ana/Mirune/a/.."},
       envoyerSeul},
  };
  // The description is printed with any failure, to name the failing case.
  for (const Cas& c : cas) {
    EXPECT_EQ(articles(c.selection, racines), c.attendus) << c.quoi;
  }
}

TEST(Articles, PourUneSelectionSansRacine) {
  // With no roots, a canonical path is outside every root, giving envoyer alone; a relative path
  // has no canonical form, giving nothing.
  EXPECT_EQ(articles(Chemins{"/Users/ana/Mirune/a"}, Racines()), envoyerSeul);
  EXPECT_EQ(articles(Chemins{"relatif"}, Racines()), aucun);
}

TEST(Articles, PourUnDossierClique) {
  struct Cas {
    const char* quoi;
    std::optional<std::string> dossier;
    Articles attendus;
  };
  // Unlike a selection, a folder outside every root gets nothing; a folder that is absent, empty,
  // relative, non-canonical or not valid text gets nothing too.
  const std::vector<Cas> cas = {
      {"absent", std::nullopt, aucun},
      {"a folder inside", "/Users/ana/Mirune/photos", lesDeux},
      {"the root itself", "/Users/ana/Mirune", lesDeux},
      {"the root, trailing slash", "/Users/ana/Mirune/", lesDeux},
      {"inside the second root, other spelling", "/Volumes/Disque/Caf" + decompose, lesDeux},
      {"outside", "/Users/ana/Documents", aucun},
      {"the home folder", "/Users/ana", aucun},
      {"a name that only begins like the root", "/Users/ana/Mirune2", aucun},
      {"not canonical, would be inside", "/Users/ana/Mirune/a/../b", aucun},
      {"relative", "Mirune", aucun},
      {"empty", "", aucun},
      {"ill-formed UTF-8", "/Users/ana/Mirune/\xC3", aucun},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(articles(c.dossier, racines), c.attendus) << c.quoi;
  }
  // With no roots, even the path of a former root gets nothing.
  EXPECT_EQ(articles(std::optional<std::string>("/Users/ana/Mirune"), Racines()), aucun);
}

// Records each action as "selector <- title", so one string checks both the selector sent and the
// item that sent it.
class CibleEnregistreuse : public Cible {
 public:
  void executer(std::string_view nom, const NSMenuItem& emetteur) override {
    recus.push_back(std::string(nom) + " <- " + emetteur.title());
  }
  std::vector<std::string> recus;
};

TEST(MenuDe, MontreLesArticlesDansLOrdreAvecLeurCible) {
  auto cible = std::make_shared<CibleEnregistreuse>();
  // The shared pointer converts to the weak target that menuDe takes.
  const std::shared_ptr<NSMenu> menu = menuDe(lesDeux, cible);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "");
  ASSERT_EQ(menu->items().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const NSMenuItem& item = menu->items()[i];
    EXPECT_EQ(item.title(), titre(lesDeux[i]));
    EXPECT_EQ(item.action(), selecteur(lesDeux[i]));
    EXPECT_EQ(item.keyEquivalent(), "");
    // While the test holds the target alive, the item's weak target resolves to the same object.
    EXPECT_EQ(item.target(), cible);
    // Fires the item's action the way the host would, which calls executer on the target.
    envoyerLAction(item);
  }
  EXPECT_EQ(cible->recus,
            (std::vector<std::string>{"copierLeLien: <- Copier le lien de partage",
                                      "envoyerAvecMirune: <- Envoyer avec Mirune\u2026"}));
}

TEST(MenuDe, UnSeulArticle) {
  auto cible = std::make_shared<CibleEnregistreuse>();
  const std::shared_ptr<NSMenu> menu = menuDe(envoyerSeul, cible);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items().size(), 1u);
  EXPECT_EQ(menu->items()[0].title(), Textes::envoyer);
  EXPECT_EQ(menu->items()[0].action(), "envoyerAvecMirune:");
}

TEST(MenuDe, RienPourUneListeVide) {
  auto cible = std::make_shared<CibleEnregistreuse>();
  // An empty list gives no menu, not a menu without items.
  EXPECT_EQ(menuDe(aucun, cible), nullptr);
}

TEST(MenuDe, NeGardePasSaCibleEnVie) {
  auto cible = std::make_shared<CibleEnregistreuse>();
  const std::shared_ptr<NSMenu> menu = menuDe(lesDeux, cible);
  // Drops the only strong reference. Each item's target must then read as null, and sending its
  // action must reach nothing, which shows that the menu holds its target only weakly.
  cible.reset();
  ASSERT_NE(menu, nullptr);
  for (const NSMenuItem& item : menu->items()) {
    EXPECT_EQ(item.target(), nullptr);
    envoyerLAction(item);  // nobody left to call: nothing happens
  }
}

}  // namespace
}  // namespace mirune
