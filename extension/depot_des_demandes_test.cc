#include "extension/depot_des_demandes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace mirune {
namespace {

TEST(DepotDesDemandes, RendLesCheminsDansLOrdreEtSeVide) {
  DepotDesDemandes depot;
  EXPECT_TRUE(depot.prendreTout().empty());
  const std::string long_(5000, 'x');  // longer than any small-string buffer
  for (const std::string& chemin :
       {std::string("/r/a"), std::string(), long_, std::string("/r/a")}) {
    depot.deposer(chemin);
  }
  EXPECT_EQ(depot.prendreTout(), (std::vector<std::string>{"/r/a", "", long_, "/r/a"}));
  EXPECT_TRUE(depot.prendreTout().empty());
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
      for (auto& chemin : depot.prendreTout()) pris.push_back(std::move(chemin));
    }
    for (auto& chemin : depot.prendreTout()) pris.push_back(std::move(chemin));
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
