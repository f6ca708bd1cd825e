/*
 * Tests the badge state that a file manager's module keeps between the file manager and the
 * extension. The fixture holds one EtatDesPastilles with "/r" as its watched folder, and each test
 * drives it through appearing, asking, badge, folder and disappearing events. Each test then
 * checks two outputs: the calls queued for the extension in a Suites, and the paths handed back
 * for the file manager to invalidate. Free functions for parent folders, emblem names and menu
 * calls are checked on their own.
 */
#include "hosts/commun/etat_des_pastilles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mirune::hote {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every fixture test starts from a state watching only "/r", with no item held and no call sent.
class EtatDesPastillesTest : public ::testing::Test {
 protected:
  // Nothing is held yet, so setting the folders here has nothing to invalidate.
  void SetUp() override { EXPECT_THAT(etat_.poserDossiers({"/r"}).aInvalider, IsEmpty()); }

  // Nautilus loads an item and asks for it.
  std::optional<std::string> charger(const std::string& chemin, Suites& suites) {
    // The item must be held (apparu) before it is asked for, as in the file manager; demander
    // answers only from the cache and queues any call into `suites`.
    etat_.apparu(chemin);
    return etat_.demander(chemin, suites);
  }

  EtatDesPastilles etat_;
};

// dossierParent drops the last path component: "/a" gives "/", while "/" and "" both give "".
TEST(DossierParent, Cas) {
  const std::pair<const char*, const char*> cas[] = {
      {"/r/a", "/r"}, {"/a", "/"}, {"/", ""}, {"/r/d/a.txt", "/r/d"}, {"", ""}};
  for (const auto& [chemin, parent] : cas) EXPECT_EQ(dossierParent(chemin), parent) << chemin;
}

// Only lowercase identifiers that can safely become an icon name are accepted, prefixed with
// "mirune-"; capitals, spaces, slashes, dots, non-ASCII and a 65-character name are refused.
TEST(EmblemeDe, SeulsLesIdentifiantsQuiPeuventNommerUneIcone) {
  EXPECT_EQ(emblemeDe("a-jour"), "mirune-a-jour");
  EXPECT_EQ(emblemeDe("en-attente"), "mirune-en-attente");
  for (const char* refuse : {"", "A-jour", "a jour", "../x", "a/b", "é", "a.b"}) {
    EXPECT_FALSE(emblemeDe(refuse)) << refuse;
  }
  EXPECT_FALSE(emblemeDe(std::string(65, 'a')));
}

// The first item of "/r/d" queues an observe of its folder before its badge request, the second
// only its badge request, and a repeated ask queues nothing.
TEST_F(EtatDesPastillesTest, LePremierElementObserveSonDossierEtChaqueElementEstDemandeUneFois) {
  Suites suites;
  EXPECT_FALSE(charger("/r/d/a", suites));
  EXPECT_FALSE(charger("/r/d/b", suites));
  EXPECT_FALSE(etat_.demander("/r/d/a", suites));  // asked again by Nautilus: not sent again
  EXPECT_THAT(suites.appels, ElementsAre(AppelDeLHote(AppelObserver{"/r/d"}),
                                         AppelDeLHote(AppelPastille{"/r/d/a"}),
                                         AppelDeLHote(AppelPastille{"/r/d/b"})));
  EXPECT_TRUE(etat_.observe("/r/d"));
}

// "/rr/a" shows that being inside a watched folder is judged by path components, not by a string
// prefix.
TEST_F(EtatDesPastillesTest, HorsDesDossiersSurveillesRienNEstDemande) {
  Suites suites;
  EXPECT_FALSE(charger("/ailleurs/a", suites));
  EXPECT_FALSE(charger("/rr/a", suites));  // "/rr" is not inside "/r"
  EXPECT_THAT(suites.appels, IsEmpty());
}

// The watched root is asked for directly; its parent "/" is outside every watched folder, so it is
// not observed.
TEST_F(EtatDesPastillesTest, LaRacineSurveilleeEstDemandeeSansObserverSonParent) {
  Suites suites;
  charger("/r", suites);
  EXPECT_THAT(suites.appels, ElementsAre(AppelDeLHote(AppelPastille{"/r"})));
}

// A path is returned for invalidation only when the badge it shows really changes, including
// removal with "".
TEST_F(EtatDesPastillesTest, UnePastillePoseeInvalideLElementQuiLaMontreAlors) {
  Suites suites;
  charger("/r/a", suites);
  EXPECT_THAT(etat_.poserPastille("/r/a", "a-jour").aInvalider, ElementsAre("/r/a"));
  EXPECT_EQ(etat_.demander("/r/a", suites), "a-jour");
  // The same badge again changes nothing; another one does, and "" removes it.
  EXPECT_THAT(etat_.poserPastille("/r/a", "a-jour").aInvalider, IsEmpty());
  EXPECT_THAT(etat_.poserPastille("/r/a", "en-cours").aInvalider, ElementsAre("/r/a"));
  EXPECT_THAT(etat_.poserPastille("/r/a", "").aInvalider, ElementsAre("/r/a"));
  EXPECT_FALSE(etat_.demander("/r/a", suites));
  EXPECT_THAT(etat_.poserPastille("/r/a", "").aInvalider, IsEmpty());
}

// A badge for an item nobody holds is still stored, so pastilleDe returns it, but there is nothing
// to invalidate.
TEST_F(EtatDesPastillesTest, UnePastillePourUnElementQueNautilusNATientPasNInvalideRien) {
  EXPECT_THAT(etat_.poserPastille("/r/inconnu", "a-jour").aInvalider, IsEmpty());
  EXPECT_EQ(etat_.pastilleDe("/r/inconnu"), "a-jour");
}

// Holds are counted: "/r/d/b" is loaded twice, so it takes two disparu calls, and an unknown path
// changes nothing. When the last item goes, the folder is unobserved and its direct children's
// badges are forgotten.
TEST_F(EtatDesPastillesTest, QuandLeDossierNATientPlusDElementIlNEstPlusObserveEtOublie) {
  Suites suites;
  charger("/r/d/a", suites);
  charger("/r/d/b", suites);
  charger("/r/d/b", suites);  // two objects for one item
  etat_.poserPastille("/r/d/a", "a-jour");
  etat_.poserPastille("/r/d/sous/x", "a-jour");  // deeper: not forgotten with /r/d
  EXPECT_THAT(etat_.disparu("/r/d/a").appels, IsEmpty());
  EXPECT_THAT(etat_.disparu("/r/d/b").appels, IsEmpty());
  EXPECT_THAT(etat_.disparu("/r/d/inconnu").appels, IsEmpty());
  const Suites fin = etat_.disparu("/r/d/b");
  EXPECT_THAT(fin.appels, ElementsAre(AppelDeLHote(AppelNePlusObserver{"/r/d"})));
  EXPECT_THAT(fin.aInvalider, IsEmpty());  // nothing shown any more
  EXPECT_FALSE(etat_.observe("/r/d"));
  EXPECT_FALSE(etat_.pastilleDe("/r/d/a"));
  EXPECT_EQ(etat_.pastilleDe("/r/d/sous/x"), "a-jour");
  // Shown again: observed and asked again, as the extension has forgotten them.
  Suites encore;
  charger("/r/d/a", encore);
  EXPECT_THAT(encore.appels, ElementsAre(AppelDeLHote(AppelObserver{"/r/d"}),
                                         AppelDeLHote(AppelPastille{"/r/d/a"})));
}

// "/r/b" is still held, so "/r" stays observed and "/r/a" keeps its badge without any new request.
TEST_F(EtatDesPastillesTest, UnElementPartiPuisRevenuDansUnDossierObserveGardeSaPastille) {
  Suites suites;
  charger("/r/a", suites);
  charger("/r/b", suites);
  etat_.poserPastille("/r/a", "a-jour");
  etat_.disparu("/r/a");
  Suites encore;
  EXPECT_EQ(charger("/r/a", encore), "a-jour");
  EXPECT_THAT(encore.appels, IsEmpty());
}

// This uses a local state without the fixture's folders. Items held before any folder is known are
// not asked for until poserDossiers returns them for invalidation, which makes the file manager
// ask again.
TEST_F(EtatDesPastillesTest, LesElementsDejaChargesSontRedemandesQuandLesDossiersArrivent) {
  EtatDesPastilles etat;  // no watched folder known yet, as before the extension's first effects
  Suites suites;
  etat.apparu("/r/a");
  etat.apparu("/ailleurs/b");
  EXPECT_FALSE(etat.demander("/r/a", suites));
  EXPECT_THAT(suites.appels, IsEmpty());
  EXPECT_THAT(etat.poserDossiers({"/r"}).aInvalider, ElementsAre("/r/a"));
  etat.demander("/r/a", suites);
  EXPECT_THAT(suites.appels,
              ElementsAre(AppelDeLHote(AppelObserver{"/r"}), AppelDeLHote(AppelPastille{"/r/a"})));
  // The same folders again: everything held has been asked, nothing to do.
  EXPECT_THAT(etat.poserDossiers({"/r"}).aInvalider, IsEmpty());
}

// Moving the watched folders to "/autre" unobserves "/r/d", invalidates its badged item, and later
// asks send nothing.
TEST_F(EtatDesPastillesTest, UnDossierQuiNEstPlusSurveilleNEstPlusObserveEtPerdSesPastilles) {
  Suites suites;
  charger("/r/d/a", suites);
  etat_.poserPastille("/r/d/a", "a-jour");
  const Suites changement = etat_.poserDossiers({"/autre"});
  EXPECT_THAT(changement.appels, ElementsAre(AppelDeLHote(AppelNePlusObserver{"/r/d"})));
  EXPECT_THAT(changement.aInvalider, ElementsAre("/r/d/a"));
  Suites apres;
  EXPECT_FALSE(etat_.demander("/r/d/a", apres));
  EXPECT_THAT(apres.appels, IsEmpty());
}

// toutEffacer invalidates only items that show a badge and sends nothing, but every held item
// remains held.
TEST_F(EtatDesPastillesTest, ToutEffacerOteLesPastillesMontreesEtOublieLesDemandes) {
  Suites suites;
  charger("/r/a", suites);
  charger("/r/b", suites);
  etat_.poserPastille("/r/a", "a-jour");
  const Suites effacement = etat_.toutEffacer();
  EXPECT_THAT(effacement.appels, IsEmpty());
  EXPECT_THAT(effacement.aInvalider, ElementsAre("/r/a"));
  EXPECT_THAT(etat_.dossiers(), IsEmpty());
  // The next extension's folders bring every held item back to be asked.
  EXPECT_THAT(etat_.poserDossiers({"/r"}).aInvalider, ElementsAre("/r/a", "/r/b"));
}

// A selection gives genre 0; cible is the common folder only when all items share one parent. An
// empty list, outside paths and empty paths give no menu.
TEST_F(EtatDesPastillesTest, MenuDeSelection) {
  const auto deux = appelDeMenuDeSelection(etat_, {"/r/d/a", "/r/d/b"});
  ASSERT_TRUE(deux);
  EXPECT_EQ(deux->genre, 0);
  EXPECT_EQ(deux->contexte.selection, (std::vector<std::string>{"/r/d/a", "/r/d/b"}));
  EXPECT_EQ(deux->contexte.cible, "/r/d");
  // Items of several folders (a search): no clicked folder.
  const auto melange = appelDeMenuDeSelection(etat_, {"/r/a", "/r/d/b"});
  ASSERT_TRUE(melange);
  EXPECT_FALSE(melange->contexte.cible);
  const std::vector<std::vector<std::string>> sansMenu = {
      {}, {"/ailleurs/a"}, {"/r/a", "/ailleurs/b"}, {"/r/a", ""}};
  for (const auto& chemins : sansMenu) {
    EXPECT_FALSE(appelDeMenuDeSelection(etat_, chemins)) << ::testing::PrintToString(chemins);
  }
}

// A background click gives genre 1, with the folder as cible and no selection.
TEST_F(EtatDesPastillesTest, MenuDeFond) {
  const auto fond = appelDeMenuDeFond(etat_, "/r/d");
  ASSERT_TRUE(fond);
  EXPECT_EQ(fond->genre, 1);
  EXPECT_EQ(fond->contexte.cible, "/r/d");
  EXPECT_FALSE(fond->contexte.selection);
  EXPECT_FALSE(appelDeMenuDeFond(etat_, "/ailleurs"));
  EXPECT_FALSE(appelDeMenuDeFond(etat_, ""));
}

}  // namespace
}  // namespace mirune::hote
