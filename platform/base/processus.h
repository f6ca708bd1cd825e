// Processus: one child process, started with posix_spawn and named by a pidfd, so that
// its end is seen without races and a signal never reaches a recycled pid.
//
// The child starts with no signal blocked and every signal at its default action
// (whatever the caller's thread blocks or the process ignores), the descriptors the
// launch gives it, and no other: 0, 1 and 2 are the caller's unless redirected, and
// every descriptor above the highest one given is closed, close-on-exec or not. The
// program is run as is (no search path, no shell: a file the system cannot execute is
// refused with ENOEXEC).
//
// The object owns the process: when it goes, a process not yet reaped is killed
// (SIGKILL) and reaped. No process is left behind, and none is left unreaped.
//
// Threads: any thread may call any member, concurrently; only destruction must come after
// every other call. Waiting is done without the object's lock: one thread may wait for
// the end while another signals the process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/annotations.h"
#include "platform/base/descripteur.h"
#include "platform/base/verrou.h"

namespace mirune {

// A descriptor given to the child: `cible` in the child is a copy of `source` (a
// descriptor of the caller, close-on-exec or not), or /dev/null when `source` is
// versNeant (read-only for 0, write-only otherwise).
struct Redirection {
  static constexpr int versNeant = -1;
  int cible;
  int source = versNeant;
};

struct LancementDeProcessus {
  std::string programme{};               // an absolute path
  std::vector<std::string> arguments{};  // argv, argv[0] included; {programme} when empty
  // The child's environment, "NOM=valeur" each; nothing: the caller's own.
  std::optional<std::vector<std::string>> environnement{};
  std::vector<Redirection> redirections{};
  // At most one of these two.
  bool nouvelleSession = false;  // setsid: no controlling terminal, a group of its own
  bool nouveauGroupe = false;    // a process group of its own (its pid), same session
  std::string dossier{};         // its working folder; "": the caller's
};

struct ErreurDeLancement {
  enum class Etape {
    preparation,  // the spawn's settings or a copy of a descriptor
    lancement,    // posix_spawn itself (the program absent, not executable...)
    pidfd,        // the process started but no pidfd could name it: killed and reaped
  };
  Etape etape = Etape::lancement;
  int numero = 0;  // the system's error number
};

class Processus {
 public:
  using Echeance = std::chrono::steady_clock::time_point;

  static std::variant<std::unique_ptr<Processus>, ErreurDeLancement> lancer(
      const LancementDeProcessus& lancement);

  // Kills the process (SIGKILL) if it was not reaped, then reaps it.
  ~Processus();
  Processus(const Processus&) = delete;
  Processus& operator=(const Processus&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the process has ended (for a poll() beside other descriptors).
  int pidfd() const { return pidfd_.get(); }

  // Sends a signal to the process; false once it has been reaped, or on failure.
  bool signaler(int signal) EXCLUDES(verrou_);
  // Sends a signal to its process group (nouvelleSession or nouveauGroupe), only while it
  // has not been reaped: until then its pid, which names the group, is no one else's.
  bool signalerLeGroupe(int signal) EXCLUDES(verrou_);

  // Whether the process has ended (reaped or not), without waiting.
  bool fini() const;
  // Waits until the process has ended or the deadline; true when it has ended. Does not
  // reap: a process that ended stays a zombie until recolter.
  bool attendreLaFin(Echeance echeance) const;
  // Its wait status (as waitpid gives it) once it has ended, reaping it then; nothing
  // while it runs. -1 when a wait for any child elsewhere in the process reaped it.
  std::optional<int> recolter() EXCLUDES(verrou_);
  // Waits for the end as long as it takes, reaps, and gives the wait status (-1 as for
  // recolter, or should the wait itself fail).
  int attendreEtRecolter() EXCLUDES(verrou_);

 private:
  Processus(pid_t pid, Descripteur pidfd);

  const pid_t pid_;
  const Descripteur pidfd_;
  Verrou verrou_;
  std::optional<int> statut_ GUARDED_BY(verrou_);  // set once reaped
};

// A pidfd of any process of the user's (not only a child): invalid when it has gone.
Descripteur ouvrirPidfd(pid_t pid);
// Sends a signal through a pidfd; false on failure (the process has gone, no permission).
bool signalerParPidfd(int pidfd, int signal);

}  // namespace mirune
