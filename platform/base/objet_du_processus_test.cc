#include "platform/base/objet_du_processus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace mirune {
namespace {

struct Valeur {
  explicit Valeur(int n) : numero(n) {}
  virtual ~Valeur() = default;
  const int numero;
};

std::atomic<int> productionsFaites{0};

std::shared_ptr<Valeur> fabriquer() {
  ++productionsFaites;
  return std::make_shared<Valeur>(0);
}

// Each test its own object, so that the production count is its own too. The objects
// stay reachable, as a process-wide one does, from a static.
ObjetDuProcessus<Valeur>& nouvelObjet() {
  static auto& objets = *new std::vector<ObjetDuProcessus<Valeur>*>;
  productionsFaites = 0;
  objets.push_back(new ObjetDuProcessus<Valeur>(&fabriquer));
  return *objets.back();
}

TEST(ObjetDuProcessus, LaProductionEstFaiteUneFoisALaPremiereLecture) {
  ObjetDuProcessus<Valeur>& objet = nouvelObjet();
  EXPECT_EQ(productionsFaites, 0);
  // Many first readers at once: one production, the same object for all.
  std::vector<std::shared_ptr<Valeur>> lues(8);
  std::vector<std::thread> lecteurs;
  for (auto& lue : lues) lecteurs.emplace_back([&objet, &lue] { lue = objet.actuel(); });
  for (auto& lecteur : lecteurs) lecteur.join();
  EXPECT_EQ(productionsFaites, 1);
  for (const auto& lue : lues) EXPECT_EQ(lue, objet.production());
  EXPECT_EQ(lues.front()->numero, 0);
}

TEST(ObjetDuProcessus, LesRemplacementsSImbriquentEtRemettentCeQuIlsOntTrouve) {
  ObjetDuProcessus<Valeur>& objet = nouvelObjet();
  const auto un = std::make_shared<Valeur>(1);
  const auto deux = std::make_shared<Valeur>(2);
  {
    const ObjetDuProcessus<Valeur>::Remplacement premier(objet, un);
    EXPECT_EQ(objet.actuel(), un);
    {
      const ObjetDuProcessus<Valeur>::Remplacement second(objet, deux);
      EXPECT_EQ(objet.actuel(), deux);
      {
        // nullptr: the production default for the scope.
        const ObjetDuProcessus<Valeur>::Remplacement production(objet, nullptr);
        EXPECT_EQ(objet.actuel(), objet.production());
      }
      EXPECT_EQ(objet.actuel(), deux);
    }
    EXPECT_EQ(objet.actuel(), un);
  }
  EXPECT_EQ(objet.actuel(), objet.production());
  EXPECT_EQ(productionsFaites, 1);
}

// A replaced object lives on with its readers, and is released without the object's lock
// held: its destructor may read the object again.
struct RelitEnPartant final : Valeur {
  RelitEnPartant(ObjetDuProcessus<Valeur>& objet, std::shared_ptr<Valeur>& luEnPartant)
      : Valeur(3), objet_(objet), luEnPartant_(luEnPartant) {}
  ~RelitEnPartant() override { luEnPartant_ = objet_.actuel(); }
  ObjetDuProcessus<Valeur>& objet_;
  std::shared_ptr<Valeur>& luEnPartant_;
};

TEST(ObjetDuProcessus, LeRemplaceVitAvecSesLecteursEtPartSansLeVerrou) {
  ObjetDuProcessus<Valeur>& objet = nouvelObjet();
  std::shared_ptr<Valeur> luEnPartant;
  std::shared_ptr<Valeur> tenu;
  {
    const ObjetDuProcessus<Valeur>::Remplacement remplacement(
        objet, std::make_shared<RelitEnPartant>(objet, luEnPartant));
    tenu = objet.actuel();
  }
  EXPECT_EQ(tenu->numero, 3);  // still usable after the scope
  EXPECT_EQ(luEnPartant, nullptr);
  tenu.reset();  // the last holder: released here, and it reads the object again
  EXPECT_EQ(luEnPartant, objet.production());
}

TEST(ObjetDuProcessus, LireEtRemplacerDePlusieursFils) {
  ObjetDuProcessus<Valeur>& objet = nouvelObjet();
  const auto un = std::make_shared<Valeur>(1);
  std::atomic<bool> fin{false};
  std::vector<std::thread> fils;
  for (int i = 0; i < 4; ++i) {
    fils.emplace_back([&] {
      while (!fin) {
        const int numero = objet.actuel()->numero;
        EXPECT_TRUE(numero == 0 || numero == 1 || numero == 2) << numero;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    const ObjetDuProcessus<Valeur>::Remplacement remplacement(
        objet, i % 2 == 0 ? un : std::make_shared<Valeur>(2));
  }
  fin = true;
  for (auto& fil : fils) fil.join();
  EXPECT_EQ(objet.actuel(), objet.production());
}

}  // namespace
}  // namespace mirune
