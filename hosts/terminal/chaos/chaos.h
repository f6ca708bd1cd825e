// The chaos run: the real application (from the build's signed bundle) and the real
// extension under the terminal Finder, over a tree of a few thousand items, while the
// application is killed, stopped (SIGSTOP) and started again, its roots change, files are
// written, gestures are made and folders are listed again, each at random from a fixed
// seed. After each quiet period every badge the Finder shows must equal what the
// application answers for that path (folders no longer observed included), and while the
// application is away no badge may show at all; the extension's memory and descriptors
// must stay bounded, and no process may crash.
//
// It uses the account's group container (the extension finds it through the user
// database), reserved for its time as the end-to-end tests do.
//
// One thread drives; a thread of the Finder's reads its output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirune::chaos {

struct ReglagesDuChaos {
  std::chrono::seconds duree{1200};
  std::uint32_t graine = 1;
  std::size_t elements = 3000;
  std::string bundles;  // the build's bundles folder (Mirune.app inside)
  std::string finder;   // the terminal Finder's executable
};

struct BilanDuChaos {
  std::string empechement;  // why the run could not even start; empty when it ran
  std::size_t actions = 0;
  std::size_t arrets = 0;       // SIGKILL, SIGTERM
  std::size_t suspensions = 0;  // SIGSTOP then SIGCONT
  std::size_t changementsDeRacines = 0;
  std::size_t listes = 0;
  std::size_t ecritures = 0;
  std::size_t gestesChoisis = 0;
  std::size_t gestesRecus = 0;
  std::size_t controles = 0;  // convergence checks
  std::size_t controlesDivergents = 0;
  std::size_t elementsDivergents = 0;  // summed over the divergent checks
  std::size_t controlesSansApplication = 0;
  std::size_t pastillesSansApplication = 0;  // badges shown while the application was away
  long memoireDebutKio = 0;  // the extension's resident memory after the first check
  long memoirePicKio = 0;
  long memoireFinKio = 0;
  long descripteursMax = 0;  // the extension's descriptor table, at its largest
  std::size_t fichiersDeLApplicationMax = 0;
  std::vector<std::string> fautes;       // crashes, bounds broken, gestures lost; with details
  std::vector<std::string> divergences;  // the first few, for the reader

  bool reussi() const;
  // Several lines: what was done and what was found.
  std::string resume() const;
};

// Plays the run; `dire` is told each notable step (one line).
BilanDuChaos jouerLeChaos(const ReglagesDuChaos& reglages,
                          const std::function<void(const std::string&)>& dire);

}  // namespace mirune::chaos
