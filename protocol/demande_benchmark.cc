// Benchmarks of the badge request lines: 100,000 paths of about 60 bytes (a few with
// letters outside ASCII, one in a thousand with a quotation mark) cut into batches, and the
// lines of those batches written, as the extension does after a new generation.
//
//   mirune_demande_benchmark [--benchmark_filter=...] [--benchmark_repetitions=...]
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/ecriture_json.h"
#include "protocol/demande.h"

namespace mirune {
namespace {

constexpr std::size_t kNombreDeChemins = 100'000;

std::vector<std::string> cheminsDeTest() {
  std::vector<std::string> chemins;
  chemins.reserve(kNombreDeChemins);
  for (std::size_t i = 0; i < kNombreDeChemins; ++i) {
    std::string chemin = "/Users/moi/Mirune/Projets/" + std::to_string(i / 1000) + "/";
    if (i % 100 == 0) chemin += "Études été/";
    if (i % 1000 == 0) chemin += "\"citation\" ";
    chemin += "fichier-" + std::to_string(i);
    chemin.resize(60, 'x');
    chemins.push_back(std::move(chemin));
  }
  return chemins;
}

// The batches of a burst (391 of 256 paths), the input copied out of the timing since
// the function takes its paths by value.
void BM_LotsDePastilles(benchmark::State& etat) {
  const std::vector<std::string> chemins = cheminsDeTest();
  for (auto _ : etat) {
    etat.PauseTiming();
    std::vector<std::string> copie = chemins;
    etat.ResumeTiming();
    auto lots = Demande::lotsDePastilles(std::move(copie));
    benchmark::DoNotOptimize(lots.data());
    etat.PauseTiming();
    lots = {};  // freed out of the timing too
    etat.ResumeTiming();
  }
  etat.SetItemsProcessed(etat.iterations() * static_cast<std::int64_t>(chemins.size()));
}
BENCHMARK(BM_LotsDePastilles)->Unit(benchmark::kMillisecond);

// The lines of those batches.
void BM_LignesDesPastilles(benchmark::State& etat) {
  std::vector<Demande> demandes;
  for (auto& lot : Demande::lotsDePastilles(cheminsDeTest())) {
    demandes.push_back(Demande::pastilles(std::move(lot)));
  }
  std::size_t octets = 0;
  for (auto _ : etat) {
    std::uint64_t id = 0;
    for (const Demande& demande : demandes) {
      const auto ligne = demande.ligne(++id);
      octets += ligne ? ligne->size() : 0;
      benchmark::DoNotOptimize(ligne);
    }
  }
  etat.SetItemsProcessed(etat.iterations() * static_cast<std::int64_t>(kNombreDeChemins));
  etat.SetBytesProcessed(static_cast<std::int64_t>(octets));
}
BENCHMARK(BM_LignesDesPastilles)->Unit(benchmark::kMillisecond);

// One path as a JSON string, appended to a string whose room is already there.
void BM_EcrireUnChemin(benchmark::State& etat) {
  const std::vector<std::string> chemins = cheminsDeTest();
  std::string sortie;
  sortie.reserve(1024);
  std::size_t i = 0;
  for (auto _ : etat) {
    sortie.clear();
    json::ecrireChaine(sortie, chemins[i]);
    benchmark::DoNotOptimize(sortie.data());
    i = i + 1 == chemins.size() ? 0 : i + 1;
  }
  etat.SetItemsProcessed(etat.iterations());
}
BENCHMARK(BM_EcrireUnChemin);

}  // namespace
}  // namespace mirune

BENCHMARK_MAIN();
