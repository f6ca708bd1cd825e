// ExtensionLancee: the file manager's side of one extension process. It starts the
// executable of an extension bundle (.appex) as a Processus (no shell), its end of a
// socket pair on descriptor 3 named by MIRUNE_CANAL_HOTE, standard input on /dev/null and
// standard output on the host's standard error (so that nothing the extension prints
// mixes with the host's own output); no other descriptor of the host reaches it. It sends the
// host's calls, reads the effects on a thread of its own, keeps the Finder's state from them, and
// lets a caller wait for a change.
//
// The process ends with the channel: terminer() (or the destructor) shuts the sending
// side, which the extension sees as the end of its host, waits for it to exit, and kills
// it if it has not within the delay. When the extension ends by itself (it exited or was
// killed), the reader sees the channel close, reaps the process and records how it
// ended. No process is ever left behind or unreaped.
//
// Threads: one owner thread calls appeler, attendre and terminer; etat, fin and the
// descriptor may be read from any thread. The observer runs on the reader thread, with
// no lock held, for each effect line before the state takes it in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "hosts/terminal/etat_du_finder.h"
#include "platform/base/annotations.h"
#include "platform/base/descripteur.h"
#include "platform/base/processus.h"
#include "platform/base/verrou.h"
#include "platform/hote/canal_hote.h"

namespace mirune::hote {

// How the extension's process ended.
struct FinDeLExtension {
  bool signal = false;  // killed by a signal (valeur), otherwise exited (valeur = code)
  int valeur = 0;
  bool demandee = false;  // the host closed the channel first

  // "code 0", "signal 9".
  std::string description() const;
  bool normale() const { return demandee && !signal && valeur == 0; }
};

class ExtensionLancee {
 public:
  using Duree = std::chrono::steady_clock::duration;
  // Each effect line as read, with what it reads as.
  using Observateur = std::function<void(const std::string& ligne,
                                         const std::variant<EffetDeLExtension, LigneIllisible>&)>;

  // How long the process may take to exit once its channel is closed.
  static constexpr Duree delaiDeSortie = std::chrono::seconds(5);

  // Starts the extension of the bundle at `bundle` (a path to a .appex folder). Gives the
  // reason, in French, when it cannot.
  static std::variant<std::unique_ptr<ExtensionLancee>, std::string> lancer(
      const std::string& bundle, Observateur observateur = {});

  ~ExtensionLancee();
  ExtensionLancee(const ExtensionLancee&) = delete;
  ExtensionLancee& operator=(const ExtensionLancee&) = delete;

  pid_t pid() const { return processus_->pid(); }

  // Sends a call; false when the channel is closed. The line written is given to `echo`
  // first, when set.
  bool appeler(const AppelDeLHote& appel);
  std::function<void(const std::string&)> echo;

  // Waits until `condition` holds for the state, the process has ended, or `echeance`
  // passes; gives whether the condition held. The condition runs with the state's lock
  // held: it must only look at the state.
  bool attendre(const std::function<bool(const EtatDuFinder&)>& condition,
                std::chrono::steady_clock::time_point echeance) const;
  EtatDuFinder etat() const;

  // How the process ended, once it has ended and been reaped.
  std::optional<FinDeLExtension> fin() const;
  // Readable once the process has ended (an eventfd), for a poll() beside other input.
  int descripteurDeFin() const { return finSignalee_.get(); }

  // Closes the channel, waits for the process to exit (killing it after delaiDeSortie)
  // and gives how it ended. Idempotent.
  FinDeLExtension terminer();

 private:
  ExtensionLancee(std::unique_ptr<Processus> processus, Descripteur canal, Observateur observateur);
  void lire();
  void recolter();

  const std::unique_ptr<Processus> processus_;
  Descripteur canal_;  // closed only after the reader has stopped
  Descripteur finSignalee_;
  const Observateur observateur_;

  mutable Verrou verrou_;
  mutable Condition changement_;
  EtatDuFinder etat_ GUARDED_BY(verrou_);
  std::optional<FinDeLExtension> fin_ GUARDED_BY(verrou_);
  bool fermeture_ GUARDED_BY(verrou_) = false;  // the host closed the channel
  Verrou ecriture_;                             // one call line at a time
  std::thread lecteur_;
};

}  // namespace mirune::hote
