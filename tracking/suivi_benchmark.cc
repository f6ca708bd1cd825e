// Benchmarks of the tracking store:
// - the memory that one tracked item costs, with 1,000,000 items of 51-byte paths, once
//   their badges are answered and while they all wait to be asked (heap in use before and
//   after, as glibc counts it: counter "octets_par_article");
// - forgetting a folder of 100 items, with nothing or 1,000,000 tracked items further
//   below it: the time must not grow with what lies below.
//
//   mirune_suivi_benchmark [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tracking/racines.h"
#include "tracking/suivi.h"

namespace mirune {
namespace {

constexpr std::size_t millionDArticles = 1000000;
constexpr std::size_t articlesParDossier = 1000;
constexpr std::size_t longueurDesChemins = 51;
const std::string racine = "/Users/ana/Mirune/Documents";

// The heap in use, small blocks and mapped ones alike.
std::size_t tasEnUsage() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The i-th item: 1,000 to a folder, 51 bytes in all.
std::string cheminNumero(std::size_t i) {
  char dossier[16];
  std::snprintf(dossier, sizeof dossier, "/d%04zu/", i / articlesParDossier);
  std::string chemin = racine + dossier;
  const std::string numero = std::to_string(i);
  chemin.append(longueurDesChemins - chemin.size() - numero.size(), 'f');
  return chemin + numero;
}

// Tracks 1,000,000 items and, when `repondus`, asks them and applies an answer to all.
void BM_memoireParArticle(benchmark::State& state) {
  const bool repondus = state.range(0) != 0;
  for (auto _ : state) {
    const std::size_t avant = tasEnUsage();
    auto suivi = std::make_unique<Suivi>();
    suivi->poserRacines(Racines({racine}));
    for (std::size_t i = 0; i < millionDArticles; ++i) suivi->demander(cheminNumero(i));
    if (repondus) {
      for (const auto& lot : suivi->lots()) {
        suivi->appliquer(lot, std::vector<std::string>(lot.size(), "a-jour"));
      }
    }
    const std::size_t apres = tasEnUsage();
    state.counters["octets_par_article"] =
        static_cast<double>(apres - avant) / static_cast<double>(millionDArticles);
    state.PauseTiming();
    suivi.reset();
    state.ResumeTiming();
  }
  state.SetLabel(repondus ? "pastilles rendues" : "en attente d'être demandés");
}
BENCHMARK(BM_memoireParArticle)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Forgets a folder of 100 items, each of them a folder holding range(0) / 100 items, then
// tracks its 100 items again (outside the measure) for the next round.
void BM_oublierUnDossier(benchmark::State& state) {
  const auto dessous = static_cast<std::size_t>(state.range(0));
  const std::string dossier = racine + "/grand";
  Suivi suivi;
  suivi.poserRacines(Racines({racine}));
  std::vector<std::string> enfants;
  for (int i = 0; i < 100; ++i) enfants.push_back(dossier + "/enfant" + std::to_string(i));
  for (std::size_t i = 0; i < dessous; ++i) {
    suivi.demander(enfants[i % enfants.size()] + "/f" + std::to_string(i));
  }
  for (const std::string& enfant : enfants) suivi.demander(enfant);
  for (auto _ : state) {
    suivi.oublier(dossier);
    state.PauseTiming();
    for (const std::string& enfant : enfants) suivi.demander(enfant);
    state.ResumeTiming();
  }
  state.counters["articles_dessous"] = static_cast<double>(dessous);
}
BENCHMARK(BM_oublierUnDossier)->Arg(0)->Arg(millionDArticles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirune

BENCHMARK_MAIN();
