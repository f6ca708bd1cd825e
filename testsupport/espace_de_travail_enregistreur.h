// EspaceDeTravailEnregistreur: a workspace for tests that starts nothing. It records every
// call (the location and the configuration), in order, and completes the calls the way
// the test chooses: held until terminer() (the default), or at once with the outcome set
// by completerAussitot(). Like a real workspace it runs each completion once, on a thread
// of its own (never the caller's), without its lock held.
//
// Any thread may call anything. The destructor waits for the completions in progress;
// those still held are destroyed unrun. It must not run on a completion's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/annotations.h"
#include "platform/base/verrou.h"
#include "platform/hote/espace_de_travail.h"

namespace mirune::test {

class EspaceDeTravailEnregistreur final : public EspaceDeTravail {
 public:
  using Duree = std::chrono::steady_clock::duration;
  static constexpr std::chrono::seconds limiteParDefaut{20};

  struct Ouverture {
    std::string chemin;
    NSWorkspaceOpenConfiguration configuration;
  };

  EspaceDeTravailEnregistreur() = default;
  ~EspaceDeTravailEnregistreur() override;
  EspaceDeTravailEnregistreur(const EspaceDeTravailEnregistreur&) = delete;
  EspaceDeTravailEnregistreur& operator=(const EspaceDeTravailEnregistreur&) = delete;

  void openApplication(const std::string& chemin, const NSWorkspaceOpenConfiguration& configuration,
                       CompletionDOuverture completion) override EXCLUDES(verrou_);

  // From now on each call completes at once with `issue` (nothing: started), on a thread
  // of its own. Calls held so far stay held.
  void completerAussitot(IssueDOuverture issue) EXCLUDES(verrou_);
  // Completes every call held so far with `issue`, in order, on one thread of the fake's,
  // and waits until they have all returned; gives how many there were.
  std::size_t terminer(IssueDOuverture issue, VoieDOuverture voie = VoieDOuverture::executable)
      EXCLUDES(verrou_);

  // The calls recorded so far, oldest first.
  std::vector<Ouverture> ouvertures() const EXCLUDES(verrou_);
  // The number of completions that have returned.
  std::size_t completionsRendues() const EXCLUDES(verrou_);
  // Wait until at least `nombre` calls were recorded, or completions returned; false
  // when `limite` passes first.
  bool attendreOuvertures(std::size_t nombre, Duree limite = limiteParDefaut) const
      EXCLUDES(verrou_);
  bool attendreCompletions(std::size_t nombre, Duree limite = limiteParDefaut) const
      EXCLUDES(verrou_);

 private:
  static void completer(std::vector<CompletionDOuverture> completions, const IssueDOuverture& issue,
                        VoieDOuverture voie, EspaceDeTravailEnregistreur& espace)
      EXCLUDES(espace.verrou_);

  mutable Verrou verrou_;
  mutable Condition changement_;
  std::vector<Ouverture> ouvertures_ GUARDED_BY(verrou_);
  std::vector<CompletionDOuverture> retenues_ GUARDED_BY(verrou_);
  std::optional<IssueDOuverture> aussitot_ GUARDED_BY(verrou_);
  std::size_t rendues_ GUARDED_BY(verrou_) = 0;
  std::vector<std::thread> fils_ GUARDED_BY(verrou_);  // the at-once completions
};

}  // namespace mirune::test
