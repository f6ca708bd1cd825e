#include "extension/depot_des_demandes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace mirune {
namespace {

// What a take gives, as strings of their own.
std::vector<std::string> prendre(DepotDesDemandes& depot) {
  const DepotDesDemandes::Prise prise = depot.prendreTout();
  return {prise.chemins().begin(), prise.chemins().end()};
}

TEST(DepotDesDemandes, RendLesCheminsDansLOrdreEtSeVide) {
  DepotDesDemandes depot;
  EXPECT_TRUE(prendre(depot).empty());
  const std::string long_(5000, 'x');  // longer than any small-string buffer
  for (const std::string& chemin :
       {std::string("/r/a"), std::string(), long_, std::string("/r/a")}) {
    depot.deposer(chemin);
  }
  EXPECT_EQ(prendre(depot), (std::vector<std::string>{"/r/a", "", long_, "/r/a"}));
  EXPECT_TRUE(prendre(depot).empty());
}

// A take's views stay on its bytes when it moves, however short they are.
TEST(DepotDesDemandes, UnePriseDeplaceeGardeSesChemins) {
  DepotDesDemandes depot;
  depot.deposer("/a");
  DepotDesDemandes::Prise prise = depot.prendreTout();
  DepotDesDemandes::Prise deplacee = std::move(prise);
  DepotDesDemandes::Prise encore;
  encore = std::move(deplacee);
  ASSERT_EQ(encore.chemins().size(), 1u);
  EXPECT_EQ(encore.chemins()[0], "/a");
}

// A caller learns when its compartment has filled past the threshold, once per fill: the
// take that follows empties it, and the next fill is told again.
TEST(DepotDesDemandes, ToutRemplissageAuDelaDuSeuilEstSignaleUneFois) {
  DepotDesDemandes depot;
  const std::string chemin(60, 'p');
  const std::size_t octetsParChemin = chemin.size() + 4;  // its length, then its bytes
  const std::size_t parRemplissage =
      (DepotDesDemandes::seuilDeReprise + octetsParChemin - 1) / octetsParChemin;
  for (int remplissage = 0; remplissage < 2; ++remplissage) {
    std::size_t signales = 0;
    std::size_t premier = 0;
    for (std::size_t i = 1; i <= 2 * parRemplissage; ++i) {
      if (depot.deposer(chemin) && signales++ == 0) premier = i;
    }
    EXPECT_EQ(signales, 1u);
    EXPECT_EQ(premier, parRemplissage);
    EXPECT_EQ(depot.prendreTout().chemins().size(), 2 * parRemplissage);
  }
}

// Callers on many threads and a taker running at the same time: every path comes out
// exactly once, and each caller's paths in the order it left them.
TEST(DepotDesDemandes, PlusieursFilsEtUnPreneur) {
  constexpr int fils = 8;
  constexpr int parFil = 5000;
  DepotDesDemandes depot;
  std::atomic<int> finis{0};
  std::vector<std::string> pris;
  std::thread preneur([&] {
    while (finis.load() < fils) {
      for (auto& chemin : prendre(depot)) pris.push_back(std::move(chemin));
    }
    for (auto& chemin : prendre(depot)) pris.push_back(std::move(chemin));
  });
  std::vector<std::thread> deposants;
  for (int f = 0; f < fils; ++f) {
    deposants.emplace_back([&, f] {
      for (int i = 0; i < parFil; ++i) depot.deposer(std::to_string(f) + "/" + std::to_string(i));
      finis.fetch_add(1);
    });
  }
  for (auto& t : deposants) t.join();
  preneur.join();

  ASSERT_EQ(pris.size(), static_cast<std::size_t>(fils * parFil));
  std::map<int, int> suivant;
  for (const auto& chemin : pris) {
    const auto barre = chemin.find('/');
    const int f = std::stoi(chemin.substr(0, barre));
    EXPECT_EQ(std::stoi(chemin.substr(barre + 1)), suivant[f]++) << chemin;
  }
}

}  // namespace
}  // namespace mirune
