// Benchmarks of the tracking store:
// - the memory that one tracked item costs, with 1,000,000 items of 51-byte paths, once
//   their badges are answered and while they all wait to be asked (heap in use before and
//   after, as glibc counts it: counter "octets_par_article");
// - forgetting a folder of 100 items, with nothing or 1,000,000 tracked items further
//   below it: the time must not grow with what lies below;
// - the badge pipeline's work on the store for 10,000 and 100,000 new items of 60-byte
//   paths under one root, 100 to a folder, asked in the order a folder lists them:
//   noting each item (one by one, and all at once), taking every item to ask in batches, applying
//   the answer to every batch.
//
//   mirune_suivi_benchmark [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/protocole.h"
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

const std::string racineDuPipeline = "/home/u/Mirune";

// The i-th item of the pipeline: 100 to a folder, 60 bytes in all.
std::string cheminDuPipeline(std::size_t i) {
  char debut[48];
  std::snprintf(debut, sizeof debut, "/tour%zu/f%zu-", i / 100, i % 100);
  std::string chemin = racineDuPipeline + debut;
  chemin.append(56 - chemin.size(), 'r');
  return chemin + ".txt";
}

std::vector<std::string> cheminsDuPipeline(std::size_t nombre) {
  std::vector<std::string> chemins;
  chemins.reserve(nombre);
  for (std::size_t i = 0; i < nombre; ++i) chemins.push_back(cheminDuPipeline(i));
  return chemins;
}

// Each round notes the items in a store of their own, built and destroyed outside the
// measure, by `noter(suivi, chemins)`.
template <typename Noter>
void mesurerLaNotation(benchmark::State& state, Noter&& noter) {
  const std::vector<std::string> chemins =
      cheminsDuPipeline(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto suivi = std::make_unique<Suivi>();
    suivi->poserRacines(Racines({racineDuPipeline}));
    state.ResumeTiming();
    noter(*suivi, chemins);
    state.PauseTiming();
    suivi.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_demander(benchmark::State& state) {
  mesurerLaNotation(state, [](Suivi& suivi, const std::vector<std::string>& chemins) {
    for (const std::string& chemin : chemins) benchmark::DoNotOptimize(suivi.demander(chemin));
  });
}
BENCHMARK(BM_demander)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same items noted all at once, as the badge pipeline hands them over.
void BM_demanderTous(benchmark::State& state) {
  mesurerLaNotation(state, [](Suivi& suivi, const std::vector<std::string>& chemins) {
    benchmark::DoNotOptimize(suivi.demanderTous(chemins));
  });
}
BENCHMARK(BM_demanderTous)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The store of the pipeline's benchmarks, its first `nombre` items noted to be asked.
void noterLePipeline(Suivi& suivi, std::size_t nombre) {
  suivi.poserRacines(Racines({racineDuPipeline}));
  for (const std::string& chemin : cheminsDuPipeline(nombre)) suivi.demander(chemin);
}

// Every item is to be asked again (a new generation) before each round, outside the
// measure; the list of items to ask is then in the order in which they were noted.
void BM_lots(benchmark::State& state) {
  Suivi suivi;
  noterLePipeline(suivi, static_cast<std::size_t>(state.range(0)));
  std::uint64_t generation = 0;
  for (auto _ : state) {
    state.PauseTiming();
    suivi.generation(++generation);
    state.ResumeTiming();
    // Taken and cut as the send queue does, each batch in its own buffer.
    Tirage tirage = suivi.tirer();
    while (auto lot = tirage.lotSuivant()) benchmark::DoNotOptimize(lot);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_lots)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Each round answers every batch with another badge than the round before, so that every
// item changes, as with the first answers of new items.
void BM_appliquer(benchmark::State& state) {
  Suivi suivi;
  noterLePipeline(suivi, static_cast<std::size_t>(state.range(0)));
  const std::vector<std::vector<std::string>> lots = suivi.lots();
  const auto taille = static_cast<std::size_t>(Protocole::cheminsMax);
  const std::vector<std::string> aJour(taille, "a-jour");
  const std::vector<std::string> enCours(taille, "en-cours");
  bool pair = false;
  for (auto _ : state) {
    pair = !pair;
    const std::vector<std::string>& reponse = pair ? aJour : enCours;
    for (const std::vector<std::string>& lot : lots) {
      benchmark::DoNotOptimize(
          suivi.appliquer(lot, std::span<const std::string>(reponse).first(lot.size())));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_appliquer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirune

BENCHMARK_MAIN();
