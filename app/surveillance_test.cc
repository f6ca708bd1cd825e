#include "app/surveillance.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/generations_de_test.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

// A root watched for real, with a long "en-cours" so that what a test writes stays in
// progress for its whole length.
class SurveillanceReelle : public ::testing::Test {
 protected:
  SurveillanceReelle() {
    test::ecrireFichier(r("ancien/f.txt"), "x");
    test::ecrireFichier(r("ancien/profond/g.txt"), "x");
    etats_ = std::make_unique<EtatsDesFichiers>(
        Racines({racine_}), EtatsDesFichiers::Reglages{.enCours = 60s, .regroupement = 5ms},
        vues_.rappel());
    auto surveillance = Surveillance::demarrer(*etats_);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Surveillance>>(surveillance));
    if (auto* s = std::get_if<std::unique_ptr<Surveillance>>(&surveillance)) {
      surveillance_ = std::move(*s);
    }
  }
  ~SurveillanceReelle() override {
    surveillance_.reset();
    etats_.reset();
  }

  std::string r(const std::string& relatif) const { return racine_ + "/" + relatif; }
  bool devient(const std::string& chemin, const std::string& pastille) {
    return vues_.attendreQue([&] { return etats_->pastille(chemin) == pastille; });
  }

  test::DossierTemporaire dossier_;
  const std::string racine_ = dossier_.sous("racine");
  test::GenerationsVues vues_;
  std::unique_ptr<EtatsDesFichiers> etats_;
  std::unique_ptr<Surveillance> surveillance_;
};

TEST_F(SurveillanceReelle, ToutDossierExistantEstSurveille) {
  ASSERT_TRUE(surveillance_);
  EXPECT_EQ(surveillance_->nonSurveilles(), 0u);
  EXPECT_EQ(etats_->pastille(r("ancien/profond/g.txt")), "a-jour");
  test::ecrireFichier(r("ancien/profond/g.txt"), "modifié");
  EXPECT_TRUE(devient(r("ancien/profond/g.txt"), "en-cours"));
  EXPECT_EQ(etats_->pastille(r("ancien")), "en-cours");
  EXPECT_EQ(etats_->pastille(r("ancien/f.txt")), "a-jour");
}

TEST_F(SurveillanceReelle, LesNouveauxDossiersSontSurveillesJusquAuFond) {
  ASSERT_TRUE(surveillance_);
  // Made faster than a watch can be added: what is inside is found by walking it.
  std::filesystem::create_directories(r("nouveau/a/b/c"));
  test::ecrireFichier(r("nouveau/a/b/c/premier.txt"), "x");
  EXPECT_TRUE(devient(r("nouveau/a/b/c/premier.txt"), "en-cours"));
  // Written once the folder is watched: seen through its own watch.
  ASSERT_TRUE(
      vues_.attendreQue([&] { return etats_->pastille(r("nouveau/a/b/c")) == "en-cours"; }));
  test::ecrireFichier(r("nouveau/a/b/c/second.txt"), "x");
  EXPECT_TRUE(devient(r("nouveau/a/b/c/second.txt"), "en-cours"));
}

TEST_F(SurveillanceReelle, DisparitionsEtPauses) {
  ASSERT_TRUE(surveillance_);
  test::ecrireFichier(r("ancien/f.txt"), "modifié");
  ASSERT_TRUE(devient(r("ancien/f.txt"), "en-cours"));
  ASSERT_EQ(::unlink(r("ancien/f.txt").c_str()), 0);
  EXPECT_TRUE(devient(r("ancien/f.txt"), ""));
  // The folder was in progress only because of it.
  EXPECT_TRUE(devient(r("ancien"), "a-jour"));

  const std::size_t avant = vues_.vues().size();
  test::ecrireFichier(r("ancien/profond/.mirune-pause"), "");
  EXPECT_TRUE(vues_.attendre(avant + 1));  // the extension is told to ask again
  EXPECT_EQ(etats_->pastille(r("ancien/profond/g.txt")), "arretee");
}

TEST_F(SurveillanceReelle, UnDossierDeplaceEstSuiviSousSonNouveauNom) {
  ASSERT_TRUE(surveillance_);
  ASSERT_EQ(::rename(r("ancien").c_str(), r("renomme").c_str()), 0);
  EXPECT_TRUE(devient(r("renomme/profond/g.txt"), "en-cours"));  // moved in: new to sync
  EXPECT_EQ(etats_->pastille(r("ancien/profond/g.txt")), "");
  test::ecrireFichier(r("renomme/profond/h.txt"), "x");
  EXPECT_TRUE(devient(r("renomme/profond/h.txt"), "en-cours"));

  // Moved out of the root: gone from it.
  ASSERT_EQ(::rename(r("renomme").c_str(), dossier_.sous("dehors").c_str()), 0);
  EXPECT_EQ(etats_->pastille(r("renomme/profond/h.txt")), "");
  EXPECT_TRUE(devient(racine_, "a-jour"));  // nothing in progress is left in it
}

// The synced folder itself removed or moved away, then made again or put back: watched
// again, so that what is written inside changes a badge.
TEST_F(SurveillanceReelle, UneRacineQuiRevientEstSurveilleeDeNouveau) {
  ASSERT_TRUE(surveillance_);
  const std::string dehors = dossier_.sous("dehors");
  const std::vector<std::pair<std::string, std::function<void()>>> facons = {
      {"supprimée puis refaite",
       [&] {
         std::filesystem::remove_all(racine_);
         ASSERT_TRUE(devient(r("ancien/f.txt"), ""));
         ASSERT_EQ(::mkdir(racine_.c_str(), 0700), 0);
       }},
      {"déplacée puis refaite",
       [&] {
         ASSERT_EQ(::rename(racine_.c_str(), dehors.c_str()), 0);
         ASSERT_TRUE(devient(racine_, ""));
         ASSERT_EQ(::mkdir(racine_.c_str(), 0700), 0);
         std::filesystem::remove_all(dehors);
       }},
      {"déplacée puis remise",
       [&] {
         ASSERT_EQ(::rename(racine_.c_str(), dehors.c_str()), 0);
         ASSERT_TRUE(devient(racine_, ""));
         ASSERT_EQ(::rename(dehors.c_str(), racine_.c_str()), 0);
       }},
  };
  int tour = 0;
  for (const auto& [facon, faire] : facons) {
    SCOPED_TRACE(facon);
    faire();
    // Back, and new to the model. Whatever is made inside it from now on, before or after
    // its watches are placed, must be seen.
    ASSERT_TRUE(devient(racine_, "en-cours"));
    const std::string nom = "apres-" + std::to_string(++tour);
    ASSERT_EQ(::mkdir(r(nom).c_str(), 0700), 0);
    ASSERT_TRUE(devient(r(nom), "en-cours"));
    test::ecrireFichier(r(nom + "/f.txt"), "x");
    EXPECT_TRUE(devient(r(nom + "/f.txt"), "en-cours"));
  }
}

// A synced folder missing at start, with folders above it missing too: watched as soon as
// it is made.
TEST(Surveillance, UneRacineAbsenteAuDepartEstSurveilleeDesQuElleEstFaite) {
  test::DossierTemporaire dossier;
  const std::string racine = dossier.sous("plus/tard/racine");
  test::GenerationsVues vues;
  EtatsDesFichiers etats(Racines({racine}),
                         EtatsDesFichiers::Reglages{.enCours = 60s, .regroupement = 5ms},
                         vues.rappel());
  auto demarree = Surveillance::demarrer(etats);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Surveillance>>(demarree));
  const auto devient = [&](const std::string& chemin, const std::string& pastille) {
    return vues.attendreQue([&] { return etats.pastille(chemin) == pastille; });
  };
  ASSERT_EQ(::mkdir(dossier.sous("plus").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dossier.sous("plus/tard").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(racine.c_str(), 0700), 0);
  ASSERT_TRUE(devient(racine, "en-cours"));
  test::ecrireFichier(racine + "/f.txt", "x");
  EXPECT_TRUE(devient(racine + "/f.txt", "en-cours"));
}

}  // namespace
}  // namespace mirune
