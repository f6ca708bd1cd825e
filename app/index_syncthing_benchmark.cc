// Benchmark of the Syncthing source's badge answer: a `pastilles` request of 256 paths
// answered from the in-memory index, against the limit of 1 ms per request (counter
// "part_de_la_limite": the answer's time as a share of 1 ms; below 1 meets the goal).
// The index is large: three folders, each with 100,000 items needed, 20,000 changed here
// and not yet had by the other device, 1,000 conflict copies and 1,000 failed items; the
// request mixes items in every set, folders above them, and items in none.
//
//   mirune_index_syncthing_benchmark [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/index_syncthing.h"
#include "testsupport/horloge_factice.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

constexpr int kArticles = 256;

std::string nom(int dossier, int i) {
  return "projets/p" + std::to_string(dossier % 7) + "/sous-dossier-" + std::to_string(i % 97) +
         "/fichier-" + std::to_string(i) + ".txt";
}

ImageSyncthing grandeImage() {
  ImageSyncthing image;
  image.joignable = true;
  for (int d = 0; d < 3; ++d) {
    auto dossier = std::make_shared<DossierIndexe>();
    dossier->id = "dossier-" + std::to_string(d);
    dossier->chemin = "/home/utilisateur/Synchro-" + std::to_string(d);
    dossier->etat = "syncing";
    for (int i = 0; i < 100000; ++i) dossier->enAttente.insert(nom(d, i));
    for (int i = 100000; i < 120000; ++i) dossier->nonRecus.insert(nom(d, i));
    for (int i = 120000; i < 121000; ++i) {
      dossier->conflits.insert(nom(d, i) + ".sync-conflict-20261217-101010-ABCDEFG.txt");
      dossier->originaux.insert(nom(d, i));
    }
    for (int i = 121000; i < 122000; ++i) dossier->echecs.insert(nom(d, i));
    for (int i = 122000; i < 122010; ++i) dossier->enCours.insert(nom(d, i));
    image.dossiers.push_back(std::move(dossier));
  }
  return image;
}

void BM_reponseDe256PastillesDepuisLIndex(benchmark::State& state) {
  auto horloge = std::make_shared<test::HorlogeFactice>();
  IndexSyncthing index(
      Racines(std::vector<std::string>{}), 100ms, [](auto&&...) {}, horloge);
  index.proposer(grandeImage());
  horloge->calmer();
  // The items a Finder window would show: one folder's files, then folders and files
  // elsewhere, in every state.
  std::vector<std::string> chemins;
  for (int i = 0; chemins.size() < kArticles; ++i) {
    const int d = i % 3;
    const std::string racine = "/home/utilisateur/Synchro-" + std::to_string(d) + "/";
    switch (i % 4) {
      case 0:
        chemins.push_back(racine + nom(d, (i * 7919) % 122010));
        break;
      case 1:
        chemins.push_back(racine + nom(d, 200000 + i));
        break;  // up to date
      case 2:
        chemins.push_back(racine + "projets/p" + std::to_string(i % 7));
        break;
      default:
        chemins.push_back(racine + nom(d, 120000 + i) +
                          ".sync-conflict-20261217-101010-ABCDEFG.txt");
    }
  }
  double secondes = 0;
  for (auto _ : state) {
    const auto debut = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(index.pastilles(chemins));
    secondes += std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  }
  const double limite = 1e-3;  // 1 ms per request
  state.counters["part_de_la_limite"] =
      state.iterations() > 0 ? secondes / static_cast<double>(state.iterations()) / limite : 0;
}
BENCHMARK(BM_reponseDe256PastillesDepuisLIndex)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirune

BENCHMARK_MAIN();
