/*
 * Tests the gateway against a scripted extension. The Lanceur builds an ExtensionScriptee that
 * shares a Script with the test; the Script records every call and answers menus from a thread of
 * its own, or at once. The test plays the extension's reader by calling the listeners directly.
 * BoucleDeTest keeps posted work until the test turns it, and lists delayed tasks by delay so
 * avancer can run them. Each test starts the gateway with /r watched, then checks badges, menus,
 * choices, restarts and their delays, and that effects from ended processes or a destroyed gateway
 * are dropped.
 */
#include "hosts/commun/passerelle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "hosts/commun/boucle_de_test.h"
#include "platform/base/verrou.h"

namespace mirune::hote {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the scripted extensions share with the test: the calls received, and how menus are
// answered, from a thread of the extension's own as the real one does.
struct Script {
  Verrou verrou;
  std::vector<AppelDeLHote> appels GUARDED_BY(verrou);
  bool repondreAuxMenus GUARDED_BY(verrou) = true;
  // When set, the answer is given on the caller's thread, inside appeler, before it returns.
  bool repondreAussitot GUARDED_BY(verrou) = false;  // before the call returns
  std::vector<ArticleDeMenu> articles GUARDED_BY(verrou);

  // Returns a copy taken under the lock, because answer threads may run at the same time.
  std::vector<AppelDeLHote> recus() {
    VerrouTenu tenu(verrou);
    return appels;
  }
};

class ExtensionScriptee final : public ExtensionDemarree {
 public:
  ExtensionScriptee(std::shared_ptr<Script> script, Ecouteur ecouteur)
      : script_(std::move(script)), ecouteur_(std::move(ecouteur)) {}
  ~ExtensionScriptee() override {
    // Answer threads capture this, so they are joined before the listener and the script pointer
    // go.
    for (std::thread& reponse : reponses_) reponse.join();
  }

  // Records each call. A menu call gets an answer while repondreAuxMenus is set; otherwise it gets
  // none, so the gateway's bounded wait runs out.
  bool appeler(const AppelDeLHote& appel) override {
    VerrouTenu tenu(script_->verrou);
    script_->appels.push_back(appel);
    if (std::holds_alternative<AppelMenu>(appel) && script_->repondreAuxMenus) {
      EffetDeLExtension menu = EffetMenu{};
      // With no scripted items, the answer keeps EffetMenu's default items.
      if (!script_->articles.empty()) std::get<EffetMenu>(menu).articles = script_->articles;
      if (script_->repondreAussitot) {
        ecouteur_.surEffet(menu);
      } else {
        reponses_.emplace_back([this, menu] { ecouteur_.surEffet(menu); });
      }
    }
    // Always true: a send never fails in these tests.
    return true;
  }

  // The extension's own effects and end, as its reader would report them.
  void effet(const EffetDeLExtension& effet) { ecouteur_.surEffet(effet); }
  void finir(const std::string& comment) { ecouteur_.surFin(comment); }

 private:
  std::shared_ptr<Script> script_;
  Ecouteur ecouteur_;
  std::vector<std::thread> reponses_;  // the appelant's thread only
};

EffetDeLExtension effetDossiers(std::set<std::string> dossiers) {
  return EffetDossiers{std::move(dossiers)};
}

// EffetPastille takes the identifier first; this helper takes the path first.
EffetDeLExtension effetPastille(std::string chemin, std::string identifiant) {
  return EffetPastille{std::move(identifiant), std::move(chemin)};
}

const ArticleDeMenu copier{"Copier le lien de partage", "copierLeLien:", ""};
const ArticleDeMenu envoyer{"Envoyer avec Mirune…", "envoyerAvecMirune:", ""};

class PasserelleTest : public ::testing::Test {
 protected:
  // Every menu answer lists these two items unless a test changes them.
  void SetUp() override {
    VerrouTenu tenu(script_->verrou);
    script_->articles = {copier, envoyer};
  }

  void creer() {
    Passerelle::Rappels rappels;
    rappels.invalider = [this](const std::string& chemin) { invalides_.push_back(chemin); };
    rappels.dire = [this](const std::string& phrase) { phrases_.push_back(phrase); };
    passerelle_ = Passerelle::creer(
        boucle_,
        [this](Ecouteur ecouteur) -> std::variant<std::unique_ptr<ExtensionDemarree>, std::string> {
          // Counts every start attempt, refused ones included.
          ++lancements_;
          // Refusal returns a reason string, as the Lanceur does when nothing can be started.
          if (refus_) return std::string("aucune application");
          // Each listener is kept so a test can speak as an older process.
          ecouteurs_.push_back(ecouteur);
          auto extension = std::make_unique<ExtensionScriptee>(script_, std::move(ecouteur));
          // Points at the newest process; the gateway owns it.
          extension_ = extension.get();
          return extension;
        },
        std::move(rappels), reglages_);
  }

  // Started, with /r watched.
  void demarrer() {
    creer();
    passerelle_->demarrer();
    ASSERT_TRUE(passerelle_->enMarche());
    extension_->effet(effetDossiers({"/r"}));
    // The folders effect goes through the loop; turning the loop until /r is watched applies it.
    ASSERT_TRUE(boucle_.tournerJusqua([&] { return passerelle_->etat().surveille("/r"); }));
  }

  template <typename Appel>
  std::vector<Appel> appelsDuGenre() {
    std::vector<Appel> choisis;
    for (const AppelDeLHote& appel : script_->recus()) {
      if (const auto* a = std::get_if<Appel>(&appel)) choisis.push_back(*a);
    }
    return choisis;
  }

  BoucleDeTest boucle_;
  Passerelle::Reglages reglages_{.attenteDuMenu = 5s};  // the script answers at once
  std::vector<Ecouteur> ecouteurs_;                     // of each process started
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  ExtensionScriptee* extension_ = nullptr;
  int lancements_ = 0;
  bool refus_ = false;
  std::vector<std::string> invalides_;
  std::vector<std::string> phrases_;
  std::shared_ptr<Passerelle> passerelle_;
};

TEST_F(PasserelleTest, UnePastilleDemandeeArriveParLaBoucleEtInvalideLElement) {
  demarrer();
  passerelle_->apparu("/r/a");
  // No badge is known yet, so asking sends an AppelPastille and returns nothing.
  EXPECT_FALSE(passerelle_->pastille("/r/a"));
  EXPECT_THAT(script_->recus(), ElementsAre(::testing::VariantWith<AppelObserver>(::testing::_),
                                            ::testing::VariantWith<AppelPastille>(::testing::_)));
  // Delivered from another thread, as the reader would deliver it.
  std::thread lecteur([&] { extension_->effet(effetPastille("/r/a", "a-jour")); });
  lecteur.join();
  EXPECT_THAT(invalides_, IsEmpty());  // not before the main loop runs it
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return !invalides_.empty(); }));
  EXPECT_THAT(invalides_, ElementsAre("/r/a"));
  // The answer now comes from the state without asking again, so exactly one AppelPastille was
  // sent.
  EXPECT_EQ(passerelle_->pastille("/r/a"), "a-jour");
  EXPECT_EQ(appelsDuGenre<AppelPastille>().size(), 1u);
}

TEST_F(PasserelleTest, LeMenuVientDeLExtension) {
  demarrer();
  const auto menu = passerelle_->menuDeSelection({"/r/a", "/r/b"});
  ASSERT_TRUE(menu);
  EXPECT_THAT(menu->articles, ElementsAre(copier, envoyer));
  EXPECT_EQ(menu->appel.contexte.selection, (std::vector<std::string>{"/r/a", "/r/b"}));
  const auto fond = passerelle_->menuDeFond("/r");
  ASSERT_TRUE(fond);
  EXPECT_EQ(fond->appel.genre, 1);
  // Outside the watched folders the extension is not even asked.
  EXPECT_FALSE(passerelle_->menuDeFond("/ailleurs"));
  // Two menu calls, for the selection and for /r; the unwatched folder was never sent.
  EXPECT_EQ(appelsDuGenre<AppelMenu>().size(), 2u);
}

TEST_F(PasserelleTest, UnMenuVideNeDonneAucunArticle) {
  demarrer();
  {
    VerrouTenu tenu(script_->verrou);
    script_->articles.clear();
  }
  // An empty answer makes proposer give no menu.
  EXPECT_FALSE(passerelle_->menuDeSelection({"/r/a"}));
}

TEST_F(PasserelleTest, SansReponseDansLeDelaiPasDeMenuEtLaReponseTardiveNEstPasPriseAilleurs) {
  reglages_.attenteDuMenu = 20ms;
  demarrer();
  {
    VerrouTenu tenu(script_->verrou);
    script_->repondreAuxMenus = false;
  }
  // No answer comes, so the call fails after 20 ms with one sent and none received.
  EXPECT_FALSE(passerelle_->menuDeSelection({"/r/a"}));
  // While that answer is missing, menus are not asked: none, at once.
  EXPECT_FALSE(passerelle_->menuDeFond("/r"));
  EXPECT_EQ(appelsDuGenre<AppelMenu>().size(), 1u);
  // The late answer (an empty menu) comes now; the next menu is its own answer.
  EffetDeLExtension tardif = EffetMenu{};
  // The late answer brings received up to sent, so the next menu is asked again; its ordinal 2 is
  // matched only by its own answer.
  extension_->effet(tardif);
  {
    VerrouTenu tenu(script_->verrou);
    script_->repondreAuxMenus = true;
    script_->repondreAussitot = true;  // whatever the machine's load, within the 20 ms
  }
  const auto menu = passerelle_->menuDeSelection({"/r/a"});
  ASSERT_TRUE(menu);
  EXPECT_THAT(menu->articles, ElementsAre(copier, envoyer));
}

TEST_F(PasserelleTest, ChoisirRedemandeLeMenuEtChoisitLArticleDeMemeAction) {
  demarrer();
  const auto menu = passerelle_->menuDeSelection({"/r/a"});
  ASSERT_TRUE(menu);
  // Meanwhile Nautilus built the background menu; and the items are now in another order.
  ASSERT_TRUE(passerelle_->menuDeFond("/r"));
  {
    VerrouTenu tenu(script_->verrou);
    script_->articles = {envoyer, copier};
  }
  // Copier is now second in the fresh menu, so the AppelChoisir names item 2.
  EXPECT_TRUE(passerelle_->choisir(*menu, "copierLeLien:"));
  const std::vector<AppelDeLHote> appels = script_->recus();
  ASSERT_GE(appels.size(), 2u);
  // The call just before the choice is the menu call sent again, equal to the original.
  const AppelDeLHote& renvoi = appels[appels.size() - 2];
  EXPECT_EQ(renvoi, AppelDeLHote(menu->appel));
  const auto* choix = std::get_if<AppelChoisir>(&appels.back());
  ASSERT_NE(choix, nullptr);
  EXPECT_EQ(choix->article, 2u);
  EXPECT_EQ(choix->contexte, menu->appel.contexte);
  // An unknown action still sends the menu call again, but sends no choice and returns false.
  EXPECT_FALSE(passerelle_->choisir(*menu, "inconnue:"));
}

TEST_F(PasserelleTest, QuandLExtensionFinitSesPastillesSEffacentEtElleRedemarreDeMoinsEnMoinsVite) {
  demarrer();
  passerelle_->apparu("/r/a");
  passerelle_->pastille("/r/a");
  extension_->effet(effetPastille("/r/a", "a-jour"));
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return invalides_.size() == 1; }));

  extension_->finir("signal 9");
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return !passerelle_->enMarche(); }));
  // The second invalidation comes from clearing the state when the process ended.
  EXPECT_THAT(invalides_, ElementsAre("/r/a", "/r/a"));
  EXPECT_FALSE(passerelle_->pastille("/r/a"));
  EXPECT_THAT(phrases_, ElementsAre(::testing::HasSubstr("signal 9")));
  // The first restart waits 1000 ms, and the next delay becomes 2000 ms.
  EXPECT_THAT(boucle_.delais(), ElementsAre(1000ms));
  boucle_.avancer();
  EXPECT_EQ(lancements_, 2);
  ASSERT_TRUE(passerelle_->enMarche());

  // Ended again before it was ready: the delay doubles; a new one that is ready resets it.
  extension_->finir("code 1");
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return !passerelle_->enMarche(); }));
  EXPECT_THAT(boucle_.delais(), ElementsAre(2000ms));
  boucle_.avancer();
  // EffetPret resets the delay, so the next end waits 1000 ms again.
  EffetDeLExtension pret = EffetPret{};
  extension_->effet(pret);
  extension_->effet(effetDossiers({"/r"}));
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return passerelle_->etat().surveille("/r"); }));
  // The item held is asked again of the new process.
  EXPECT_THAT(invalides_, ElementsAre("/r/a", "/r/a", "/r/a"));
  extension_->finir("code 0");
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return !passerelle_->enMarche(); }));
  EXPECT_THAT(boucle_.delais(), ElementsAre(1000ms));
}

TEST_F(PasserelleTest, UnBundleRemplaceRelanceLExtensionAussitotEtRedemandeLesPastilles) {
  demarrer();
  passerelle_->apparu("/r/a");
  passerelle_->pastille("/r/a");
  extension_->effet(effetPastille("/r/a", "a-jour"));
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return invalides_.size() == 1; }));

  // relancer starts the new process synchronously, without scheduling a delayed start.
  passerelle_->relancer();
  EXPECT_EQ(lancements_, 2);
  EXPECT_TRUE(passerelle_->enMarche());
  EXPECT_FALSE(passerelle_->pastille("/r/a"));
  EXPECT_THAT(invalides_, ElementsAre("/r/a", "/r/a"));
  EXPECT_THAT(boucle_.delais(), IsEmpty());
  // The effects of the process replaced are dropped.
  ecouteurs_[0].surEffet(effetPastille("/r/a", "en-cours"));
  boucle_.tourner();
  EXPECT_THAT(invalides_, ElementsAre("/r/a", "/r/a"));

  // Removed: nothing to start now, tried again later.
  refus_ = true;
  // The start is refused, so a retry is scheduled after the first delay.
  passerelle_->relancer();
  EXPECT_FALSE(passerelle_->enMarche());
  EXPECT_THAT(boucle_.delais(), ElementsAre(1000ms));
}

TEST_F(PasserelleTest, LesEffetsDUnProcessusFiniSontIgnores) {
  demarrer();
  extension_->finir("code 1");
  ASSERT_TRUE(boucle_.tournerJusqua([&] { return !passerelle_->enMarche(); }));
  boucle_.avancer();
  ASSERT_TRUE(passerelle_->enMarche());
  // Reported by the first process, applied after the second started: dropped.
  ASSERT_EQ(ecouteurs_.size(), 2u);
  ecouteurs_[0].surEffet(effetDossiers({"/ancien"}));
  // Both the old effect and the old end are dropped, so the second process keeps running.
  ecouteurs_[0].surFin("code 0");
  boucle_.tourner();
  EXPECT_FALSE(passerelle_->etat().surveille("/ancien/a"));
  EXPECT_TRUE(passerelle_->enMarche());
}

TEST_F(PasserelleTest, SansApplicationInstalleeIlLeDitEtEssaieEncore) {
  refus_ = true;
  creer();
  passerelle_->demarrer();
  EXPECT_FALSE(passerelle_->enMarche());
  EXPECT_THAT(phrases_, ElementsAre(::testing::HasSubstr("aucune application")));
  // There is no session, so no menu is given and nothing is asked.
  EXPECT_FALSE(passerelle_->menuDeFond("/r"));
  EXPECT_THAT(boucle_.delais(), ElementsAre(1000ms));
  refus_ = false;
  // avancer runs the scheduled start, which now succeeds.
  boucle_.avancer();
  EXPECT_TRUE(passerelle_->enMarche());
  EXPECT_EQ(lancements_, 2);
}

TEST_F(PasserelleTest, ArreteeElleNeRedemarrePlus) {
  demarrer();
  passerelle_->arreter();
  EXPECT_FALSE(passerelle_->enMarche());
  EXPECT_THAT(boucle_.delais(), IsEmpty());
  // Once stopped, demarrer does nothing and the Lanceur is not called again.
  passerelle_->demarrer();
  EXPECT_EQ(lancements_, 1);
}

TEST_F(PasserelleTest, UneTacheEnAttenteNeFaitRienQuandLaPasserelleNExistePlus) {
  demarrer();
  extension_->effet(effetPastille("/r/a", "a-jour"));
  // This drops the only owner, so the queued task's weak pointer fails to lock and nothing is
  // invalidated.
  passerelle_.reset();
  boucle_.tourner();
  EXPECT_THAT(invalides_, IsEmpty());
}

}  // namespace
}  // namespace mirune::hote
