// Benchmarks of the badge pipeline, with a FinderSync built as the host builds it and
// connected over a real Unix socket to the fake application, which answers at once:
// - the Finder's call requestBadgeIdentifier(for:) for items already tracked, from one
//   thread and from several at once (it leaves the path and plans a take; it never waits
//   for the application nor for another caller), with each call timed: p50, p99, p99.9;
// - a full round trip of 10,000 and 100,000 new items, from the first request to the last
//   badge set, gathering window of a tenth of a second included;
// - asking again every tracked item after the application announces a new generation,
//   from the announcement to the last badge set;
// - an application that announces a new generation every 0.1 s over 200,000 tracked items
//   (a long copy into a synced folder): the peak memory of the process meanwhile, how soon
//   a file it marks "en-cours" shows so, and how soon a gesture reaches it;
// and, for the round trips and the asking again, in the same run, the limit: the same
// request lines through a Unix socket alone, each read with one fast parse and answered
// with a ready line, the answers read with the link's reader
// (limite_de_la_prise_benchmark.h). The counter "rapport" is the pipeline's time, minus
// the gathering window, over that limit. The fake application answers the badge requests
// as fast as the limit's (test::ReponsesPretes).
//
// The Finder's side is a counting controller rather than the recording one: recording
// every call and scanning the record at each wake-up would cost more than the pipeline.
//
//   mirune_pastilles_benchmark [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extension/banc_de_l_extension_test.h"
#include "extension/limite_de_la_prise_benchmark.h"
#include "platform/base/file.h"
#include "platform/base/verrou.h"
#include "platform/hote/finder_sync.h"
#include "tracking/racines.h"
#include "tracking/suivi.h"

namespace mirune {
namespace {

constexpr auto attente = std::chrono::seconds(60);
constexpr std::size_t articlesDuVivier = 4096;  // the items the Finder keeps asking for
// The window during which the extension gathers requests before it sends them, in seconds.
constexpr double fenetre = std::chrono::duration<double>(FinderSync::Coeur::fenetreDEnvoi).count();

// The Finder's side: counts the badges set, so that a waiter can wait for a number of
// them, and keeps nothing else: what a Finder does with a badge is not the pipeline's cost.
// Any thread.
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
    ++poses_;
    if (poses_ >= attendues_) posees_.reveillerTous();
    if (!guetteVu_ && url == guette_ && identifiant == guetteIdentifiant_) {
      guetteVu_ = std::chrono::steady_clock::now();
      posees_.reveillerTous();
    }
  }
  std::optional<std::vector<std::string>> selectedItemURLs() override {
    VerrouTenu tenu(verrou_);
    return selection_;
  }
  void selectionner(std::vector<std::string> selection) {
    VerrouTenu tenu(verrou_);
    selection_ = std::move(selection);
  }
  // From now on, notes when `url` is given the badge `identifiant`.
  void guetter(std::string url, std::string identifiant) {
    VerrouTenu tenu(verrou_);
    guette_ = std::move(url);
    guetteIdentifiant_ = std::move(identifiant);
    guetteVu_.reset();
  }
  // When the badge watched for was set, waiting for it for at most `delai`.
  std::optional<std::chrono::steady_clock::time_point> attendreLeGuet(
      std::chrono::steady_clock::duration delai) {
    const auto echeance = std::chrono::steady_clock::now() + delai;
    VerrouTenu tenu(verrou_);
    while (!guetteVu_ && posees_.attendreJusqua(verrou_, echeance)) {
    }
    return guetteVu_;
  }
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
  std::uint64_t poses_ GUARDED_BY(verrou_) = 0;
  std::uint64_t attendues_ GUARDED_BY(verrou_) = UINT64_MAX;
  std::optional<std::vector<std::string>> selection_ GUARDED_BY(verrou_);
  std::string guette_ GUARDED_BY(verrou_);
  std::string guetteIdentifiant_ GUARDED_BY(verrou_);
  std::optional<std::chrono::steady_clock::time_point> guetteVu_ GUARDED_BY(verrou_);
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
    banc.application->oublierLesRequetes();
    repondre("a-jour");
    if (!banc.application->ecouter()) return false;
    return banc.construire() && calmer(vivier);
  }

  // From now on the application answers `mot` for every item, as a fast application would.
  void repondre(const std::string& mot) {
    banc.poserPastilleParDefaut(mot);
    banc.application->repondreVite(std::make_shared<const test::ReponsesPretes>(mot));
  }

  // Requests these new items and waits until each has its badge. Since the queue runs its
  // work in order, everything the Finder asked before is then sent and answered too.
  bool calmer(const std::vector<std::string>& nouveaux) {
    const std::uint64_t cible = compteur->poses() + nouveaux.size();
    for (const auto& chemin : nouveaux) banc.extension->requestBadgeIdentifier(chemin);
    return compteur->attendre(cible, attente);
  }
  bool calmer() {
    calmes.push_back(banc.chemin("calme/" + std::to_string(calmes.size() + 1)));
    return calmer({calmes.back()});
  }

  // Every item tracked outside the benchmarks' own folders.
  std::vector<std::string> suivis() const {
    std::vector<std::string> tous = vivier;
    tous.insert(tous.end(), calmes.begin(), calmes.end());
    return tous;
  }

  test::BancDeLExtension banc{test::BancDeLExtension::Temps::reel};
  std::shared_ptr<ControleurCompteur> compteur;
  const ObjetDuProcessus<FIFinderSyncController>::Remplacement compteurEnPlace{
      controleurDuProcessus(), compteur};
  std::vector<std::string> vivier;
  std::vector<std::string> calmes;
};

BancDeMesure* leBanc = nullptr;
// Set when the stream of generations saw the pipeline fail (an item never shown, a gesture
// never delivered): the program then ends in failure, so that CTest's brief run says so.
bool fluxEnEchec = false;

// Each call timed on its own, counted in 10-nanosecond steps up to 20 microseconds (a
// longer call counts as 20 microseconds): percentiles of one thread's calls, averaged
// over the threads.
class Histogramme {
 public:
  void ajouter(std::chrono::steady_clock::duration duree) {
    const auto pas = static_cast<std::size_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(duree).count() / largeur));
    ++cases_[std::min(pas, cases_.size() - 1)];
    ++total_;
  }
  void rapporter(benchmark::State& state) const {
    if (total_ == 0) return;
    const auto centile = [&](double p) {
      const auto rang = static_cast<std::uint64_t>(p * static_cast<double>(total_ - 1));
      std::uint64_t vus = 0;
      std::size_t i = 0;
      while (i + 1 < cases_.size() && (vus += cases_[i]) <= rang) ++i;
      return benchmark::Counter(static_cast<double>((i + 1) * largeur),
                                benchmark::Counter::kAvgThreads);
    };
    state.counters["p50_ns"] = centile(0.50);
    state.counters["p99_ns"] = centile(0.99);
    state.counters["p999_ns"] = centile(0.999);
  }

 private:
  static constexpr std::int64_t largeur = 10;
  std::array<std::uint64_t, 2000> cases_{};
  std::uint64_t total_ = 0;
};

// (a) The Finder's call for items already tracked, alone or from 8 threads at once. The
// argument spaces each thread's calls (nanoseconds from the start of one call to the next,
// waited for outside the timing); 0 calls back to back, faster than the send queue can
// note the paths, so that what the calls leave piles up for as long as the run lasts.
void BM_requestBadgeIdentifier(benchmark::State& state) {
  FinderSync& extension = *leBanc->banc.extension;
  const auto& vivier = leBanc->vivier;
  const std::chrono::nanoseconds ecart(state.range(0));
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
  Histogramme histogramme;
  auto prochain = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto avant = std::chrono::steady_clock::now();
    while (avant < prochain) avant = std::chrono::steady_clock::now();
    extension.requestBadgeIdentifier(vivier[i++ % vivier.size()]);
    histogramme.ajouter(std::chrono::steady_clock::now() - avant);
    prochain = avant + ecart;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  histogramme.rapporter(state);
  // Untimed: let the queue drain what the calls planned before the next run.
  if (state.thread_index() == 0 && !leBanc->calmer()) state.SkipWithError("the link went quiet");
}
BENCHMARK(BM_requestBadgeIdentifier)
    ->ArgName("ecart_ns")
    ->Arg(2000)
    ->Arg(0)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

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

// The limit for asking these items, sorted as the store sends them, each answered `mot`.
std::optional<double> limite(std::vector<std::string> chemins, const std::string& mot) {
  std::sort(chemins.begin(), chemins.end());
  return test::limiteDeLaPrise(test::echangesDePastilles(chemins, mot));
}

// `unParUn`: the time of asking the same items one request at a time, or 0 when not
// measured; its counter is how many times faster the pipeline is, window included.
void rapporter(benchmark::State& state, double secondes, double limites, std::size_t articles,
               double unParUn = 0) {
  const double tours = static_cast<double>(state.iterations());
  if (tours == 0 || limites <= 0) return;
  state.counters["limite_ms"] = 1000 * limites / tours;
  state.counters["rapport"] = (secondes - fenetre * tours) / limites;
  state.counters["articles_par_s"] = static_cast<double>(articles) * tours / secondes;
  if (unParUn > 0) {
    state.counters["un_par_un_ms"] = 1000 * unParUn / tours;
    state.counters["gain_sur_un_par_un"] = unParUn / secondes;
  }
}

// (b) New items through the socket and back: from the first request to the last badge set;
// beside it, the same items asked one request at a time (test::unParUn).
void BM_allerRetour(benchmark::State& state) {
  static int tour = 0;
  const auto nombre = static_cast<std::size_t>(state.range(0));
  double secondes = 0;
  double limites = 0;
  double unParUn = 0;
  for (auto _ : state) {
    const std::string dossier = leBanc->banc.chemin("tour" + std::to_string(++tour));
    std::vector<std::string> articles;
    for (std::size_t i = 0; i < nombre; ++i) articles.push_back(dossier + "/f" + std::to_string(i));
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
    const auto l = limite(articles, "a-jour");
    if (!l) {
      state.SkipWithError("the limit could not be measured");
      break;
    }
    limites += *l;
    const auto u = test::unParUn(articles, "a-jour");
    if (!u) {
      state.SkipWithError("the per-item protocol could not be measured");
      break;
    }
    unParUn += *u;
  }
  rapporter(state, secondes, limites, nombre, unParUn);
}
BENCHMARK(BM_allerRetour)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// (c) Every tracked item asked again after the application announces a new generation:
// from the announcement to the last badge set. Each generation flips every badge, so
// that every answer reaches the Finder and can be waited for.
void BM_nouvelleGeneration(benchmark::State& state) {
  static std::uint64_t generation = 1;
  static int tour = 0;
  const auto nombre = static_cast<std::size_t>(state.range(0));
  auto& banc = leBanc->banc;
  const std::string dossier = banc.chemin("generation" + std::to_string(++tour));
  std::vector<std::string> articles;
  for (std::size_t i = 0; i < nombre; ++i) articles.push_back(dossier + "/f" + std::to_string(i));
  if (!leBanc->calmer(articles)) {
    state.SkipWithError("not every badge came back");
    return;
  }
  std::vector<std::string> suivis = leBanc->suivis();
  suivis.insert(suivis.end(), articles.begin(), articles.end());
  double secondes = 0;
  double limites = 0;
  bool enCours = false;
  for (auto _ : state) {
    enCours = !enCours;
    const std::string mot = enCours ? "en-cours" : "a-jour";
    leBanc->repondre(mot);
    const std::uint64_t cible = leBanc->compteur->poses() + suivis.size();
    const auto debut = std::chrono::steady_clock::now();
    banc.poserEtat({banc.racine}, ++generation);
    if (!banc.application->pousser(generation, {banc.racine}, true) ||
        !leBanc->compteur->attendre(cible, attente)) {
      state.SkipWithError("not every badge came back");
      break;
    }
    const std::chrono::duration<double> duree = std::chrono::steady_clock::now() - debut;
    state.SetIterationTime(duree.count());
    secondes += duree.count();
    const auto l = limite(suivis, mot);
    if (!l) {
      state.SkipWithError("the limit could not be measured");
      break;
    }
    limites += *l;
  }
  rapporter(state, secondes, limites, suivis.size());
  // Back to the usual badges, the benchmark's items forgotten.
  leBanc->repondre("a-jour");
  if (enCours) {
    const std::uint64_t cible = leBanc->compteur->poses() + suivis.size();
    banc.poserEtat({banc.racine}, ++generation);
    if (!banc.application->pousser(generation, {banc.racine}, true) ||
        !leBanc->compteur->attendre(cible, attente)) {
      state.SkipWithError("the badges did not come back");
    }
  }
  banc.extension->endObservingDirectory(dossier);
}
BENCHMARK(BM_nouvelleGeneration)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A field of /proc/self/status, in kB ("VmRSS", "VmHWM"), or 0.
double memoire(const char* champ) {
  std::FILE* statut = std::fopen("/proc/self/status", "r");
  if (statut == nullptr) return 0;
  char ligne[256];
  double ko = 0;
  const std::string prefixe = std::string(champ) + ":";
  while (std::fgets(ligne, sizeof ligne, statut) != nullptr) {
    if (std::string(ligne).starts_with(prefixe)) ko = std::atof(ligne + prefixe.size());
  }
  std::fclose(statut);
  return ko;
}

// (d) A long copy into a synced folder: the application announces a new generation every
// 0.1 s while the Finder shows 200,000 items. One second into the stream it starts writing
// one of them ("en-cours") and the user chooses "Copier le lien de partage". Reported: the
// process's peak resident memory over its size before the stream (the fake application,
// in the same process, included), the time until the written item shows "en-cours", and
// the time until the gesture reaches the application. The stream lasts at least
// `dureeDuFlux`, and until both have come (30 s more at most).
//
// The second argument is the application's own time per batch of 256 paths, in
// microseconds: 0 for the fake application's pace (it answers from a table), 850 for the
// reference application's (BM_reponseDe256Pastilles, app/etats_benchmark.cc, which looks
// each path up on disk). At that pace a round of 200,000 items takes some 0.7 s: more than
// the time between two generations.
void BM_fluxDeGenerations(benchmark::State& state) {
  using Horloge = std::chrono::steady_clock;
  constexpr auto dureeDuFlux = std::chrono::seconds(4);
  constexpr auto ecartDesGenerations = std::chrono::milliseconds(100);
  static std::uint64_t generation = 1000000;
  static int tour = 0;
  const auto nombre = static_cast<std::size_t>(state.range(0));
  const std::chrono::microseconds parLot(state.range(1));
  auto& banc = leBanc->banc;
  const std::string dossier = banc.chemin("flux" + std::to_string(++tour));
  std::vector<std::string> articles;
  for (std::size_t i = 0; i < nombre; ++i) articles.push_back(dossier + "/f" + std::to_string(i));
  if (!leBanc->calmer(articles)) {
    state.SkipWithError("not every badge came back");
    return;
  }
  // The application at its pace: the bench's answers, each batch after `parLot`; it notes
  // when the gesture reaches it. Its ready answers give every item "a-jour" without asking
  // the table or taking the time: off for the stream, or the written item would never be
  // "en-cours".
  banc.application->repondreVite(nullptr);
  struct Reception {
    Verrou verrou;
    std::optional<Horloge::time_point> geste GUARDED_BY(verrou);
  };
  const auto reception = std::make_shared<Reception>();
  banc.application->repondreAutomatiquement(
      [parLot, reception, usuel = banc.repondeurDuBanc()](const test::RequeteRecue& requete) {
        if (requete.q == "pastilles" && parLot.count() > 0) std::this_thread::sleep_for(parLot);
        if (requete.q == "copier-lien") {
          VerrouTenu tenu(reception->verrou);
          if (!reception->geste) reception->geste = Horloge::now();
        }
        return usuel(requete);
      });
  const auto gesteRecu = [&]() -> std::optional<Horloge::time_point> {
    VerrouTenu tenu(reception->verrou);
    return reception->geste;
  };
  double pic = 0, latence = 0, geste = 0, iterations = 0;
  std::size_t ecrit = 0;
  for (auto _ : state) {
    const double avant = memoire("VmRSS");
    // Resets the peak (VmHWM) to the current size.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    ecrit = (ecrit + 7919) % nombre;
    const std::string fichier = articles[ecrit];
    leBanc->compteur->guetter(fichier, "en-cours");
    leBanc->compteur->selectionner({fichier});
    {
      VerrouTenu tenu(reception->verrou);
      reception->geste.reset();
    }
    const auto debut = Horloge::now();
    std::optional<Horloge::time_point> ecriture, vu, recu;
    auto prochaine = debut;
    while (true) {
      const auto maintenant = Horloge::now();
      if (!ecriture && maintenant - debut >= std::chrono::seconds(1)) {
        ecriture = maintenant;
        banc.poserPastille(fichier, "en-cours");
        banc.extension->copierLeLien(NSMenuItem("", "copierLeLien:", ""));
      }
      if (ecriture && !vu) vu = leBanc->compteur->attendreLeGuet(std::chrono::milliseconds(0));
      if (ecriture && !recu) recu = gesteRecu();
      if (maintenant - debut >= dureeDuFlux && vu && recu) break;
      if (maintenant - debut >= dureeDuFlux + std::chrono::seconds(30)) break;
      banc.poserEtat({banc.racine}, ++generation);
      if (!banc.application->pousser(generation, {banc.racine}, true)) break;
      prochaine += ecartDesGenerations;
      std::this_thread::sleep_until(prochaine);
    }
    pic = std::max(pic, (memoire("VmHWM") - avant) / 1024);
    if (!vu || !recu) {
      state.counters["pic_Mo"] = pic;
      fluxEnEchec = true;
      state.SkipWithError(!vu ? "the written item never showed en-cours"
                              : "the gesture never reached the application");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Horloge::now() - debut).count());
    latence = std::max(latence, std::chrono::duration<double>(*vu - *ecriture).count());
    geste = std::max(geste, std::chrono::duration<double>(*recu - *ecriture).count());
    ++iterations;
    banc.poserPastille(fichier, "a-jour");
  }
  banc.application->repondreAutomatiquement(banc.repondeurDuBanc());
  leBanc->repondre("a-jour");
  leBanc->compteur->selectionner({});
  banc.extension->endObservingDirectory(dossier);
  if (iterations == 0) return;
  state.counters["pic_Mo"] = pic;
  state.counters["en_cours_s"] = latence;
  state.counters["geste_s"] = geste;
}
BENCHMARK(BM_fluxDeGenerations)
    ->ArgNames({"articles", "us_par_lot"})
    ->Args({200000, 0})
    ->Args({200000, 850})
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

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
  return mirune::fluxEnEchec ? 1 : 0;
}
