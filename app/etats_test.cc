#include "app/etats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/generations_de_test.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

// A root with one item of each kind, and a folder outside it.
class Etats : public ::testing::Test {
 protected:
  Etats() {
    for (const char* nom :
         {"a.txt", "b.conflit.txt", "c.pause", "d.attente", "sous/e.txt", "arret/.mirune-pause",
          "arret/f.txt", "arret/g/h.conflit", "arret/g/i.txt", "dehors/x"}) {
      const std::string chemin =
          std::string(nom).starts_with("dehors") ? dossier_.sous(nom) : racine_ + "/" + nom;
      test::ecrireFichier(chemin, "x");
    }
    ::symlink(dossier_.sous("dehors").c_str(), (racine_ + "/lien").c_str());
  }

  std::unique_ptr<EtatsDesFichiers> modele(EtatsDesFichiers::Reglages reglages = {}) {
    return std::make_unique<EtatsDesFichiers>(Racines({racine_}), reglages, vues_.rappel());
  }
  std::string r(const std::string& relatif) const { return racine_ + "/" + relatif; }

  test::DossierTemporaire dossier_;
  const std::string racine_ = dossier_.sous("racine");
  test::GenerationsVues vues_;
};

TEST_F(Etats, PastilleDeChaqueSorteDArticle) {
  const auto etats = modele();
  struct Cas {
    std::string chemin;
    const char* attendue;
  };
  const Cas cas[] = {
      {racine_, "a-jour"},
      {racine_ + "/", "a-jour"},
      {r("a.txt"), "a-jour"},
      {r("sous"), "a-jour"},
      {r("sous/e.txt"), "a-jour"},
      {r("b.conflit.txt"), "a-vous"},
      {r("c.pause"), "arretee"},
      {r("d.attente"), "en-attente"},
      {r("arret"), "arretee"},
      {r("arret/.mirune-pause"), "arretee"},
      {r("arret/f.txt"), "arretee"},
      {r("arret/g/i.txt"), "arretee"},
      {r("arret/g/h.conflit"), "a-vous"},  // a conflict shows even in a paused folder
      {r("lien"), "a-jour"},               // the link itself lies in the root
      // Nothing for anything else.
      {r("lien/x"), ""},  // through a link, out of the synced tree
      {r("absent"), ""},
      {r("a.txt/x"), ""},
      {dossier_.sous("dehors/x"), ""},
      {racine_ + "x", ""},  // a mere prefix of the root's name
      {r("sous/../a.txt"), ""},
      {r("./a.txt"), ""},
      {racine_ + "//a.txt", ""},
      {"racine/a.txt", ""},
      {"", ""},
      {"/", ""},
      {r("\xff"), ""},
      {std::string(r("a.txt")).append(1, '\0'), ""},
  };
  for (const Cas& c : cas) EXPECT_EQ(etats->pastille(c.chemin), c.attendue) << c.chemin;

  // A whole request gives the same, in its own order, whatever that order is: the checks
  // of a folder shared by several paths are made once for all of them.
  std::vector<std::string> chemins;
  std::vector<std::string> attendues;
  for (const Cas& c : cas) {
    chemins.push_back(c.chemin);
    attendues.push_back(c.attendue);
  }
  EXPECT_EQ(etats->pastilles(chemins), attendues);
  std::reverse(chemins.begin(), chemins.end());
  std::reverse(attendues.begin(), attendues.end());
  EXPECT_EQ(etats->pastilles(chemins), attendues);
  EXPECT_TRUE(etats->pastilles({}).empty());
}

TEST_F(Etats, UneEcritureEstEnCoursPourElleEtSesDossiers) {
  const auto etats = modele({.enCours = 60s, .regroupement = 10ms});
  etats->ecriture(r("sous/e.txt"));
  EXPECT_EQ(etats->pastille(r("sous/e.txt")), "en-cours");
  EXPECT_EQ(etats->pastille(r("sous")), "en-cours");
  EXPECT_EQ(etats->pastille(racine_), "en-cours");
  EXPECT_EQ(etats->pastille(r("a.txt")), "a-jour");  // a neighbour is not
  ASSERT_TRUE(vues_.attendre(1));
  EXPECT_EQ(vues_.vues(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(etats->generation(), 2u);

  // Conflicts and pauses win over a write; a write wins over a wait.
  for (const char* nom : {"b.conflit.txt", "arret/f.txt", "d.attente"}) etats->ecriture(r(nom));
  EXPECT_EQ(etats->pastille(r("b.conflit.txt")), "a-vous");
  EXPECT_EQ(etats->pastille(r("arret/f.txt")), "arretee");
  EXPECT_EQ(etats->pastille(r("d.attente")), "en-cours");

  // Gone: no longer in progress, nor are the folders above it.
  etats->disparition(r("sous"));
  EXPECT_EQ(etats->pastille(r("sous/e.txt")), "a-jour");  // still on disk in this test
  EXPECT_EQ(etats->pastille(r("sous")), "a-jour");
  EXPECT_EQ(etats->pastille(racine_), "en-cours");  // d.attente still is
}

TEST_F(Etats, LEnCoursFinitApresSonDelaiAvecUneNouvelleGeneration) {
  // Wide apart, so that the start and the end are never gathered in one generation.
  const auto etats = modele({.enCours = 300ms, .regroupement = 10ms});
  etats->ecriture(r("a.txt"));
  ASSERT_TRUE(vues_.attendre(1));  // it starts...
  ASSERT_TRUE(vues_.attendre(2));  // ...and ends
  EXPECT_EQ(vues_.vues(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(etats->pastille(r("a.txt")), "a-jour");
  EXPECT_EQ(etats->pastille(racine_), "a-jour");

  // Again, later: the expiry is planned anew.
  etats->ecriture(r("a.txt"));
  EXPECT_EQ(etats->pastille(r("a.txt")), "en-cours");
  ASSERT_TRUE(vues_.attendre(4));
  EXPECT_EQ(etats->pastille(r("a.txt")), "a-jour");
}

TEST_F(Etats, UneRafaleDeChangementsFaitUneSeuleGeneration) {
  const auto etats = modele({.enCours = 60s, .regroupement = 300ms});
  for (int i = 0; i < 20; ++i) etats->ecriture(r("n" + std::to_string(i)));
  etats->disparition(r("sous"));
  etats->changement();
  ASSERT_TRUE(vues_.attendre(1));
  // The next change makes the next generation: the burst made no other.
  etats->changement();
  ASSERT_TRUE(vues_.attendre(2));
  EXPECT_EQ(vues_.vues(), (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(Etats, RecrireCeQuiEstEnCoursNeChangeRien) {
  const auto etats = modele({.enCours = 60s, .regroupement = 10ms});
  etats->ecriture(r("a.txt"));
  ASSERT_TRUE(vues_.attendre(1));
  etats->ecriture(r("a.txt"));
  EXPECT_FALSE(vues_.attendre(2, 300ms));  // thirty times the gathering delay
  EXPECT_EQ(etats->pastille(r("a.txt")), "en-cours");
}

TEST_F(Etats, RienNEstPublieApresLaDestruction) {
  auto etats = modele({.enCours = 20ms, .regroupement = 1ms});
  for (int i = 0; i < 50; ++i) etats->ecriture(r("n" + std::to_string(i)));
  etats.reset();  // with a publication and an expiry pending
  const std::size_t vues = vues_.vues().size();
  EXPECT_FALSE(vues_.attendre(vues + 1, 100ms));
}

}  // namespace
}  // namespace mirune
