#include "platform/hote/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirune {
namespace {

// Records one delivery: the selector, and the sender's title as the target saw it.
struct Recu {
  std::string selecteur;
  std::string titreDeLEmetteur;
};

// A target that records each call and can then run pendantLAppel. This lets a test act while
// executer is still on the stack.
class CibleEnregistreuse : public Cible {
 public:
  void executer(std::string_view selecteur, const NSMenuItem& emetteur) override {
    recus.push_back({std::string(selecteur), emetteur.title()});
    if (pendantLAppel) pendantLAppel();
  }
  std::vector<Recu> recus;
  std::function<void()> pendantLAppel;
};

// The item list keeps the order of addItem. An item never given a target reports nullptr.
TEST(Menu, GardeSesArticlesDansLOrdre) {
  NSMenu menu("");
  menu.addItem(NSMenuItem("Copier le lien de partage", "copierLeLien:", ""));
  menu.addItem(NSMenuItem("Envoyer avec Mirune…", "envoyerAvecMirune:", ""));
  ASSERT_EQ(menu.items().size(), 2u);
  EXPECT_EQ(menu.title(), "");
  EXPECT_EQ(menu.items()[0].title(), "Copier le lien de partage");
  EXPECT_EQ(menu.items()[0].action(), "copierLeLien:");
  EXPECT_EQ(menu.items()[1].title(), "Envoyer avec Mirune…");
  EXPECT_EQ(menu.items()[1].action(), "envoyerAvecMirune:");
  EXPECT_EQ(menu.items()[1].keyEquivalent(), "");
  EXPECT_EQ(menu.items()[1].target(), nullptr);
}

TEST(Menu, LActionVaALaCibleVivanteAvecLArticleCommeEmetteur) {
  auto cible = std::make_shared<CibleEnregistreuse>();
  NSMenuItem article("Envoyer avec Mirune…", "envoyerAvecMirune:", "");
  article.setTarget(cible);
  envoyerLAction(article);
  ASSERT_EQ(cible->recus.size(), 1u);
  EXPECT_EQ(cible->recus[0].selecteur, "envoyerAvecMirune:");
  EXPECT_EQ(cible->recus[0].titreDeLEmetteur, "Envoyer avec Mirune…");
}

// The witness weak_ptr shows the object really died once its only owner was reset. Both the item
// added to the menu and the local item hold it weakly only.
TEST(Menu, LaCibleEstTenueFaiblement) {
  auto cible = std::make_shared<CibleEnregistreuse>();
  std::weak_ptr<CibleEnregistreuse> temoin = cible;
  NSMenu menu("");
  NSMenuItem article("Copier le lien de partage", "copierLeLien:", "");
  article.setTarget(cible);
  menu.addItem(article);

  cible.reset();  // the menu alone must not keep it
  EXPECT_TRUE(temoin.expired());
  EXPECT_EQ(menu.items()[0].target(), nullptr);
  envoyerLAction(menu.items()[0]);  // nothing to call, nothing happens
}

// The callback drops the last outside owner and then touches the object. This only works because
// envoyerLAction's own shared_ptr keeps the target alive until executer returns.
TEST(Menu, LaCibleVitJusquaLaFinDeSonAction) {
  // The last owner lets go during the action: the target must survive until it returns.
  auto proprietaire = std::make_shared<CibleEnregistreuse>();
  std::weak_ptr<CibleEnregistreuse> temoin = proprietaire;
  CibleEnregistreuse* brute = proprietaire.get();
  brute->pendantLAppel = [&proprietaire, brute] {
    proprietaire.reset();
    brute->recus.push_back({"encore-la", ""});  // AddressSanitizer catches a freed target
  };
  NSMenuItem article("Copier le lien de partage", "copierLeLien:", "");
  article.setTarget(proprietaire);
  envoyerLAction(article);
  EXPECT_TRUE(temoin.expired());
}

// An item with an empty action sends nothing, even when its target is alive.
TEST(Menu, UnArticleSansActionNEnvoieRien) {
  auto cible = std::make_shared<CibleEnregistreuse>();
  NSMenuItem article("Sans action", "", "");
  article.setTarget(cible);
  envoyerLAction(article);
  EXPECT_TRUE(cible->recus.empty());
}

}  // namespace
}  // namespace mirune
