// Benchmarks of the badge pipeline, with a FinderSync built as the host builds it and
// connected over a real Unix socket to the fake application, which answers at once:
// - the Finder's call requestBadgeIdentifier(for:), from one thread and from several at
//   once (it notes the item and plans a send; it never waits for the application);
// - a full round trip of 10,000 new items, from the first request to the last badge set,
//   gathering window of a tenth of a second included.
//
// The Finder's side is a counting controller rather than the recording one: recording
// every call and scanning the record at each wake-up would cost more than the pipeline.
//
//   mirune_pastilles_benchmark [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extension/banc_de_l_extension_test.h"
#include "platform/base/file.h"
#include "platform/base/verrou.h"
#include "platform/hote/finder_sync.h"
#include "tracking/racines.h"
#include "tracking/suivi.h"

namespace mirune {
namespace {

constexpr auto attente = std::chrono::seconds(60);
constexpr std::size_t articlesDuVivier = 4096;  // the items the Finder keeps asking for
constexpr std::size_t articlesDUnAllerRetour = 10000;

// The Finder's side: keeps each item's badge and counts the badges set, so that a waiter
// can wait for a number of them. Any thread.
class ControleurCompteur final : public FIFinderSyncController {
 public:
  std::set<std::string> directoryURLs() override {
    VerrouTenu tenu(verrou_);
    return dossiers_;
  }
  void setDirectoryURLs(std::set<std::string> urls) override {
    VerrouTenu tenu(verrou_);
    dossiers_ = std::move(urls);
  }
  void setBadgeImage(const NSImage&, std::string, std::string) override {}
  void setBadgeIdentifier(std::string identifiant, std::string url) override {
    VerrouTenu tenu(verrou_);
    pastilles_[std::move(url)] = std::move(identifiant);
    ++poses_;
    if (poses_ >= attendues_) posees_.reveillerTous();
  }
  std::optional<std::vector<std::string>> selectedItemURLs() override { return std::nullopt; }
  std::optional<std::string> targetedURL() override { return std::nullopt; }

  std::uint64_t poses() const {
    VerrouTenu tenu(verrou_);
    return poses_;
  }
  // Until `nombre` badges in all were set since the start.
  bool attendre(std::uint64_t nombre, std::chrono::steady_clock::duration delai) {
    const auto echeance = std::chrono::steady_clock::now() + delai;
    VerrouTenu tenu(verrou_);
    attendues_ = nombre;
    while (poses_ < nombre) {
      if (!posees_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        break;
      }
    }
    attendues_ = UINT64_MAX;
    return poses_ >= nombre;
  }

 private:
  mutable Verrou verrou_;
  Condition posees_;
  std::set<std::string> dossiers_ GUARDED_BY(verrou_);
  std::map<std::string, std::string> pastilles_ GUARDED_BY(verrou_);
  std::uint64_t poses_ GUARDED_BY(verrou_) = 0;
  std::uint64_t attendues_ GUARDED_BY(verrou_) = UINT64_MAX;
};

// The extension, connected, with the badges of its usual items already shown.
class BancDeMesure {
 public:
  BancDeMesure() : compteur(std::make_shared<ControleurCompteur>()) {
    for (std::size_t i = 0; i < articlesDuVivier; ++i) {
      vivier.push_back(banc.chemin("vivier/f" + std::to_string(i)));
    }
  }

  // Connects and shows the usual items' badges; false when that does not happen in time.
  bool preparer() {
    if (!banc.application->ecouter()) return false;
    banc.construire();
    return calmer(vivier);
  }

  // Requests these new items and waits until each has its badge. Since the queue runs its
  // work in order, everything the Finder asked before is then sent and answered too.
  bool calmer(const std::vector<std::string>& nouveaux) {
    const std::uint64_t cible = compteur->poses() + nouveaux.size();
    for (const auto& chemin : nouveaux) banc.extension->requestBadgeIdentifier(chemin);
    return compteur->attendre(cible, attente);
  }
  bool calmer() { return calmer({banc.chemin("calme/" + std::to_string(++calmes_))}); }

  test::BancDeLExtension banc;
  std::shared_ptr<ControleurCompteur> compteur;
  const ObjetDuProcessus<FIFinderSyncController>::Remplacement compteurEnPlace{
      controleurDuProcessus(), compteur};
  std::vector<std::string> vivier;

 private:
  int calmes_ = 0;
};

BancDeMesure* leBanc = nullptr;

// (a) The Finder's call, alone or contended.
void BM_requestBadgeIdentifier(benchmark::State& state) {
  FinderSync& extension = *leBanc->banc.extension;
  const auto& vivier = leBanc->vivier;
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
  for (auto _ : state) {
    extension.requestBadgeIdentifier(vivier[i++ % vivier.size()]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // "Time" is the wall time over the calls of all threads; this is one call as its caller
  // waits for it (seconds, averaged over the threads).
  state.counters["par_appel"] = benchmark::Counter(
      static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads | benchmark::Counter::kInvert);
  // Untimed: let the queue drain what the calls planned before the next run.
  if (state.thread_index() == 0 && !leBanc->calmer()) state.SkipWithError("the link went quiet");
}
BENCHMARK(BM_requestBadgeIdentifier)->ThreadRange(1, 8)->UseRealTime();

// The two steps of that call that cost most, alone, for comparison: noting the item in the
// tracking store (canonical form, then the store's lock), and the hop to the send queue
// (a task posted, the queue's thread woken).
void BM_suiviDemander(benchmark::State& state) {
  Suivi suivi;
  suivi.poserRacines(Racines({leBanc->banc.racine}));
  const auto& vivier = leBanc->vivier;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(suivi.demander(vivier[i++ % vivier.size()]));
}
BENCHMARK(BM_suiviDemander);

void BM_fileAsync(benchmark::State& state) {
  File file("cloud.mirune.banc");
  for (auto _ : state) file.async([] {});
}
BENCHMARK(BM_fileAsync);

// (b) 10,000 new items through the socket and back: from the first request to the last
// badge set.
void BM_allerRetour(benchmark::State& state) {
  static int tour = 0;
  double secondes = 0;
  for (auto _ : state) {
    const std::string dossier = leBanc->banc.chemin("tour" + std::to_string(++tour));
    std::vector<std::string> articles;
    for (std::size_t i = 0; i < articlesDUnAllerRetour; ++i) {
      articles.push_back(dossier + "/f" + std::to_string(i));
    }
    const auto debut = std::chrono::steady_clock::now();
    if (!leBanc->calmer(articles)) {
      state.SkipWithError("not every badge came back");
      break;
    }
    const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
    state.SetIterationTime(duree.count());
    secondes += duree.count();
    // Forgotten, so that the store keeps its size from one round to the next.
    leBanc->banc.extension->endObservingDirectory(dossier);
  }
  const double articles =
      static_cast<double>(state.iterations()) * static_cast<double>(articlesDUnAllerRetour);
  state.counters["articles_par_s"] = secondes > 0 ? articles / secondes : 0;
}
BENCHMARK(BM_allerRetour)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirune

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mirune::BancDeMesure banc;
  if (!banc.preparer()) {
    std::fprintf(stderr, "the extension did not connect to the fake application\n");
    return 1;
  }
  mirune::leBanc = &banc;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mirune::leBanc = nullptr;
  return 0;
}
