// Benchmark of the check of a connection's peer, as the link makes it at every connection:
// a new connection to a listening program run from a signed bundle of about 22 MB, then
// Lien::pairAccepte with the debug requirement (ad hoc signature, production service).
// - cold: the file hashes forgotten before each check, every file is hashed;
// - unchanged bundle: the hashes of the previous check are reused. That is the installed
//   package's case, whose files are root's and writable by root alone: the hashes of files
//   that the user can write are never reused, so run as root (as CI does) for this one; as
//   another user it says so and measures nothing. Its limit is 1 ms a check (the counter
//   "limite_us"), against the cold check's tens of milliseconds.
//
//   mirune_pair_benchmark [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "link/lien.h"
#include "platform/signature/memoire_des_empreintes.h"
#include "platform/signature/signature_bundle.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pair_de_test.h"

namespace mirune {
namespace {

constexpr std::string_view identifiant = "cloud.mirune.bureau.mise-au-point";
constexpr std::size_t tailleDesRessources = 22 * 1024 * 1024;

// The signed bundle and its program listening, made once for every benchmark.
struct PairEnPlace {
  test::DossierTemporaire dossier;
  std::unique_ptr<test::PairDeTest> pair;
  std::string exigence = "identifier \"" + std::string(identifiant) + "\"";

  PairEnPlace() {
    const std::string bundle =
        test::construireBundleDuPair(dossier.sous("b"), "Mirune", identifiant, "Mirune");
    std::string erreur;
    if (bundle.empty() ||
        !test::ecrireFichier(bundle + "/Contents/Resources/donnees.bin",
                             std::string(tailleDesRessources, 'm')) ||
        !signerBundle(bundle, {std::string(identifiant), "Mirune", nullptr}, erreur)) {
      std::fprintf(stderr, "cannot make the bundle: %s\n", erreur.c_str());
      return;
    }
    pair = test::PairDeTest::lancer(bundle + "/Contents/MacOS/Mirune", dossier.sous("finder.sock"));
    // Files changed a moment ago are hashed at every check (their timestamps could still
    // hide a change): let them age past that margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
};

PairEnPlace& pairEnPlace() {
  static PairEnPlace enPlace;
  return enPlace;
}

void controler(benchmark::State& etat, bool froid) {
  PairEnPlace& enPlace = pairEnPlace();
  if (!enPlace.pair) {
    etat.SkipWithError("no peer");
    return;
  }
  if (!froid && ::geteuid() != 0) {
    etat.SkipWithError(
        "the installed package's files are root's: run as root to measure its warm check");
    return;
  }
  for (auto _ : etat) {
    if (froid) {
      etat.PauseTiming();
      MemoireDesEmpreintes::commune().oublier();
      etat.ResumeTiming();
    }
    auto prise = Lien::connecter(enPlace.dossier.chemin(), "finder.sock");
    auto* connectee = std::get_if<Descripteur>(&prise);
    if (connectee == nullptr || !Lien::pairAccepte(connectee->get(), enPlace.exigence)) {
      etat.SkipWithError("the peer was refused");
      return;
    }
  }
  if (!froid) etat.counters["limite_us"] = 1000;
}

void BM_ControleDuPairAFroid(benchmark::State& etat) { controler(etat, true); }
void BM_ControleDuPairBundleInchange(benchmark::State& etat) { controler(etat, false); }

BENCHMARK(BM_ControleDuPairAFroid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControleDuPairBundleInchange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirune

BENCHMARK_MAIN();
