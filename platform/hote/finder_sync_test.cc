/*
 * Checks that the base principal class does nothing, and that ControleurEnregistreur numbers and
 * records each call with its arguments, holds the state the Finder would show, forgets the oldest
 * calls beyond its capacity, waits for calls from other threads or already recorded, stops at its
 * deadline and stays consistent under concurrent calls. The last test replaces the process-wide
 * controller for one scope and sees it come back. imageAvec builds badge images whose
 * representation count tells a test which setting was kept.
 */
#include "platform/hote/finder_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/png_de_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using Genre = Appel::Genre;

// Generous: only a broken controller makes a test wait this long.
constexpr auto limite = 20s;

// A 320×320 image with the requested number of 8×8 PNG representations; a bitmap that fails to
// decode is skipped, which the representation counts would show.
NSImage imageAvec(std::size_t representations) {
  NSImage image(NSSize{320, 320});
  for (std::size_t i = 0; i < representations; ++i) {
    auto bitmap = NSBitmapImageRep::depuisDonnees(test::pngDeTest(8, 8));
    if (bitmap) image.addRepresentation(std::move(*bitmap));
  }
  return image;
}

TEST(FinderSync, LaClasseDeBaseNeFaitRien) {
  FIFinderSync base;
  base.beginObservingDirectory("/a");
  base.endObservingDirectory("/a");
  base.requestBadgeIdentifier("/a/b");
  for (auto genre : {FIMenuKind::contextualMenuForItems, FIMenuKind::contextualMenuForContainer,
                     FIMenuKind::contextualMenuForSidebar, FIMenuKind::toolbarItemMenu}) {
    EXPECT_EQ(base.menu(genre), nullptr);
  }
  // The integer values are pinned because a kind is carried as its number.
  EXPECT_EQ(static_cast<int>(FIMenuKind::contextualMenuForSidebar), 2);
  EXPECT_EQ(static_cast<int>(FIMenuKind::toolbarItemMenu), 3);
}

TEST(ControleurEnregistreur, EnregistreChaqueAppelDansLOrdreAvecSesArguments) {
  ControleurEnregistreur controleur;
  // poserSelection is not recorded, so setBadgeImage is number 1.
  controleur.poserSelection(std::vector<std::string>{"/r/a", "/r/b"});
  controleur.setBadgeImage(imageAvec(2), "À jour", "a-jour");
  controleur.setDirectoryURLs({"/r", "/home/u", "/Volumes"});
  // std::set orders by bytes, and uppercase letters sort before lowercase, hence "/Volumes" first.
  EXPECT_EQ(controleur.directoryURLs(), (std::set<std::string>{"/Volumes", "/home/u", "/r"}));
  controleur.setBadgeIdentifier("a-jour", "/r/a");
  EXPECT_EQ(controleur.selectedItemURLs(), (std::vector<std::string>{"/r/a", "/r/b"}));
  EXPECT_EQ(controleur.targetedURL(), std::nullopt);

  const std::vector<Appel> appels = controleur.appels();
  // Six recorded calls: setBadgeImage, setDirectoryURLs, directoryURLs, setBadgeIdentifier,
  // selectedItemURLs, targetedURL.
  ASSERT_EQ(appels.size(), 6u);
  for (std::size_t i = 0; i < appels.size(); ++i) EXPECT_EQ(appels[i].numero, i + 1);
  EXPECT_EQ(appels[0].genre, Genre::setBadgeImage);
  EXPECT_EQ(appels[0].libelle, "À jour");
  EXPECT_EQ(appels[0].identifiant, "a-jour");
  ASSERT_NE(appels[0].image, nullptr);
  EXPECT_EQ(appels[0].image->representations().size(), 2u);
  EXPECT_EQ(appels[1].genre, Genre::setDirectoryURLs);
  EXPECT_EQ(appels[1].dossiers, (std::set<std::string>{"/r", "/home/u", "/Volumes"}));
  EXPECT_EQ(appels[2].genre, Genre::directoryURLs);
  EXPECT_EQ(appels[3].genre, Genre::setBadgeIdentifier);
  EXPECT_EQ(appels[3].identifiant, "a-jour");
  EXPECT_EQ(appels[3].url, "/r/a");
  EXPECT_EQ(appels[4].genre, Genre::selectedItemURLs);
  EXPECT_EQ(appels[5].genre, Genre::targetedURL);
  EXPECT_EQ(controleur.appels(4).size(), 2u);  // only those after number 4
}

TEST(ControleurEnregistreur, TientLEtatQueLeFinderMontrerait) {
  ControleurEnregistreur controleur;
  EXPECT_TRUE(controleur.directoryURLs().empty());
  controleur.setDirectoryURLs({"/a", "/b"});
  controleur.setDirectoryURLs({"/c"});  // replaces the whole set
  EXPECT_EQ(controleur.dossiers(), (std::set<std::string>{"/c"}));
  controleur.setDirectoryURLs({});
  EXPECT_TRUE(controleur.dossiers().empty());

  controleur.setBadgeIdentifier("en-cours", "/r/a");
  controleur.setBadgeIdentifier("a-jour", "/r/b");
  controleur.setBadgeIdentifier("a-jour", "/r/a");  // replaces
  controleur.setBadgeIdentifier("", "/r/b");        // removes
  controleur.setBadgeIdentifier("", "/r/jamais");   // removing nothing is harmless
  EXPECT_THAT(controleur.pastilles(), ElementsAre(Pair("/r/a", "a-jour")));
  EXPECT_EQ(controleur.pastilleDe("/r/a"), "a-jour");
  EXPECT_EQ(controleur.pastilleDe("/r/b"), std::nullopt);

  controleur.setBadgeImage(imageAvec(1), "En cours", "en-cours");
  // Four representations prove the later image replaced the one with one representation.
  controleur.setBadgeImage(imageAvec(4), "En cours !", "en-cours");  // the last wins
  controleur.setBadgeImage(imageAvec(3), "Arrêtée", "arretee");
  const auto images = controleur.images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images.at("en-cours").libelle, "En cours !");
  EXPECT_EQ(images.at("en-cours").image->representations().size(), 4u);
  EXPECT_EQ(images.at("arretee").image->size(), (NSSize{320, 320}));

  controleur.poserCible("/r");
  EXPECT_EQ(controleur.targetedURL(), "/r");
  controleur.poserCible(std::nullopt);
  EXPECT_EQ(controleur.targetedURL(), std::nullopt);
  EXPECT_EQ(controleur.selectedItemURLs(), std::nullopt);
}

TEST(ControleurEnregistreur, OublieLesPlusAnciensAuDelaDeSaCapacite) {
  // Capacity 3 with five calls numbered 1 to 5: numbers 1 and 2 are dropped, so the oldest kept is
  // number 3, made with i = 2, and two are counted forgotten, while the badge map, being
  // unbounded, keeps all five.
  ControleurEnregistreur controleur(3);
  for (int i = 0; i < 5; ++i) controleur.setBadgeIdentifier("a-jour", "/r/" + std::to_string(i));
  const auto appels = controleur.appels();
  ASSERT_EQ(appels.size(), 3u);
  EXPECT_EQ(appels.front().numero, 3u);
  EXPECT_EQ(appels.front().url, "/r/2");
  EXPECT_EQ(appels.back().numero, 5u);
  EXPECT_EQ(controleur.appelsOublies(), 2u);
  EXPECT_EQ(controleur.pastilles().size(), 5u);  // the state is whole
}

// The number 52 comes from one badge call before, the main thread's targetedURL, then 50 badge
// calls whose last is "/r/49"; the helper's wait starts at 0, so it matches targetedURL whether it
// was recorded before or after the wait began.
TEST(ControleurEnregistreur, AttendUnAppelVenuDUnAutreFil) {
  ControleurEnregistreur controleur;
  controleur.setBadgeIdentifier("a-jour", "/r/avant");
  std::thread fil([&controleur] {
    // Waits until the main thread is waiting (its read is recorded), then sets badges.
    controleur.attendre([](const Appel& a) { return a.genre == Genre::targetedURL; }, limite);
    for (int i = 0; i < 50; ++i)
      controleur.setBadgeIdentifier("en-cours", "/r/" + std::to_string(i));
  });
  controleur.targetedURL();
  const auto appel = controleur.attendre(
      [](const Appel& a) { return a.genre == Genre::setBadgeIdentifier && a.url == "/r/49"; },
      limite);
  fil.join();
  ASSERT_TRUE(appel.has_value());
  EXPECT_EQ(appel->identifiant, "en-cours");
  EXPECT_EQ(appel->numero, 52u);
}

TEST(ControleurEnregistreur, LAttenteCompteLesAppelsDejaRecusApresLeNumeroDonne) {
  ControleurEnregistreur controleur;
  controleur.setBadgeIdentifier("a-jour", "/r/a");
  controleur.setBadgeIdentifier("a-jour", "/r/a");
  const auto estAJour = [](const Appel& a) { return a.identifiant == "a-jour"; };
  // A zero delay still examines recorded calls: dernierNumero_ is 2, above 0, so no wait happens;
  // apres = 1 skips the first call.
  EXPECT_EQ(controleur.attendre(estAJour, 0s)->numero, 1u);
  EXPECT_EQ(controleur.attendre(estAJour, 0s, 1)->numero, 2u);
}

TEST(ControleurEnregistreur, LAttenteFinitALEcheanceSansAppelQuiConvient) {
  ControleurEnregistreur controleur;
  controleur.setDirectoryURLs({"/r"});
  const auto debut = std::chrono::steady_clock::now();
  // The only call never matches, so after examining it the wait runs to the 50 ms deadline.
  const auto appel =
      controleur.attendre([](const Appel& a) { return a.genre == Genre::setBadgeImage; }, 50ms);
  EXPECT_FALSE(appel.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 50ms);
}

// Each iteration records two calls, since pastilleDe is not recorded: 4 × 200 × 2 = 1600, numbered
// 1 to 1600 without gaps because numbering happens under the lock; the 800 URLs are distinct,
// giving 800 badges.
TEST(ControleurEnregistreur, SupporteDesAppelsConcurrents) {
  ControleurEnregistreur controleur;
  constexpr int fils = 4;
  constexpr int parFil = 200;
  std::vector<std::thread> travail;
  for (int f = 0; f < fils; ++f) {
    travail.emplace_back([&controleur, f] {
      for (int i = 0; i < parFil; ++i) {
        const std::string url = "/r/" + std::to_string(f) + "/" + std::to_string(i);
        controleur.setBadgeIdentifier("a-jour", url);
        controleur.pastilleDe(url);
        controleur.directoryURLs();
      }
    });
  }
  for (auto& t : travail) t.join();
  const auto appels = controleur.appels();
  ASSERT_EQ(appels.size(), std::size_t{2} * fils * parFil);
  for (std::size_t i = 0; i < appels.size(); ++i) ASSERT_EQ(appels[i].numero, i + 1);
  EXPECT_EQ(controleur.pastilles().size(), std::size_t{fils} * parFil);
}

TEST(ControleurParDefaut, SeRemplacePuisRevient) {
  const auto production = FIFinderSyncController::defaultController();
  ASSERT_NE(production, nullptr);
  EXPECT_EQ(production, ControleurEnregistreur::duProcessus());

  auto remplacant = std::make_shared<ControleurEnregistreur>();
  {
    const ObjetDuProcessus<FIFinderSyncController>::Remplacement remplacement(
        controleurDuProcessus(), remplacant);
    EXPECT_EQ(FIFinderSyncController::defaultController(), remplacant);
    FIFinderSyncController::defaultController()->setBadgeIdentifier("a-jour", "/r/a");
    EXPECT_EQ(remplacant->pastilleDe("/r/a"), "a-jour");
  }
  EXPECT_EQ(FIFinderSyncController::defaultController(), production);
}

}  // namespace
}  // namespace mirune
