// Benchmark of the reference application's badge answer: a `pastilles` request of 256
// items of one folder, four folders below the root, against the limit of one bare lstat
// per item on the same files (counter "lstat_par_article": the answer's time in units of
// that limit, about 1 when the folders above the items are looked at once per request).
//
//   mirune_etats_benchmark [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/etats.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

constexpr int articles = 256;

struct Arbre {
  Arbre() {
    for (int i = 0; i < articles; ++i) {
      chemins.push_back(racine + "/a/b/c/d/article-" + std::to_string(i) + ".txt");
      test::ecrireFichier(chemins.back(), "x");
    }
  }
  test::DossierTemporaire dossier;
  const std::string racine = dossier.sous("racine");
  std::vector<std::string> chemins;
};

double secondesDeLstat(const std::vector<std::string>& chemins) {
  const auto debut = std::chrono::steady_clock::now();
  for (const std::string& chemin : chemins) {
    struct stat etat {};
    benchmark::DoNotOptimize(::lstat(chemin.c_str(), &etat));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

void BM_reponseDe256Pastilles(benchmark::State& state) {
  const Arbre arbre;
  const EtatsDesFichiers etats(Racines({arbre.racine}), {}, nullptr);
  double reponses = 0;
  double limite = 0;
  for (auto _ : state) {
    const auto debut = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(etats.pastilles(arbre.chemins));
    reponses += std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    state.PauseTiming();
    limite += secondesDeLstat(arbre.chemins);
    state.ResumeTiming();
  }
  state.counters["lstat_par_article"] = limite > 0 ? reponses / limite : 0;
}
BENCHMARK(BM_reponseDe256Pastilles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirune

BENCHMARK_MAIN();
