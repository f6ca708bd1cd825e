/*
 * Starts a child with posix_spawn and keeps it as a Processus named by a pidfd. Processus::lancer
 * checks the launch, copies each redirection source above every target, has Reglages turn the
 * launch into spawn attributes and file actions, spawns, and then opens the pidfd before anything
 * can reap the child. Each Processus keeps the pid, the pidfd and, under its lock, the wait status
 * once recolter has reaped the child. signaler and signalerLeGroupe check that status under the
 * same lock, so no signal is sent after reaping. Waiting only polls the pidfd, without the lock,
 * and the destructor reaps the child, or kills it and then reaps it.
 */
#include "platform/base/processus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

// The caller's environment, given to posix_spawn when the launch brings none.
extern char** environ;

namespace mirune {
namespace {

constexpr const char* neant = "/dev/null";

// The spawn's settings, released on every path.
class Reglages {
 public:
  // pret_ is true only when both objects were initialized. A failed file-actions init destroys the
  // attributes already made, so the destructor never destroys an object that was never
  // initialized.
  Reglages() {
    pret_ = posix_spawnattr_init(&attributs_) == 0;
    if (pret_ && posix_spawn_file_actions_init(&actions_) != 0) {
      posix_spawnattr_destroy(&attributs_);
      pret_ = false;
    }
  }
  ~Reglages() {
    if (!pret_) return;
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributs_);
  }
  Reglages(const Reglages&) = delete;
  Reglages& operator=(const Reglages&) = delete;

  // 0 or the error number. `sources` are the copies, above every target, of the
  // redirections' sources (-1 for /dev/null), in the same order.
  int preparer(const LancementDeProcessus& lancement, const std::vector<Descripteur>& sources,
               int premierFerme) {
    if (!pret_) return ENOMEM;
    sigset_t aucun;
    sigset_t tous;
    sigemptyset(&aucun);
    sigfillset(&tous);
    sigdelset(&tous, SIGKILL);
    sigdelset(&tous, SIGSTOP);
    int drapeaux = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (lancement.nouvelleSession) drapeaux |= POSIX_SPAWN_SETSID;
    if (lancement.nouveauGroupe) drapeaux |= POSIX_SPAWN_SETPGROUP;
    // All four settings are applied before any result is checked, and the first nonzero result is
    // returned. With POSIX_SPAWN_SETPGROUP, group 0 makes the child's own pid its group.
    for (const int resultat : {
             posix_spawnattr_setflags(&attributs_, static_cast<short>(drapeaux)),
             posix_spawnattr_setsigmask(&attributs_, &aucun),
             posix_spawnattr_setsigdefault(&attributs_, &tous),
             posix_spawnattr_setpgroup(&attributs_, 0),
         }) {
      if (resultat != 0) return resultat;
    }
    for (std::size_t i = 0; i < lancement.redirections.size(); ++i) {
      const int cible = lancement.redirections[i].cible;
      // Each dup2 is done from a close-on-exec copy onto the target, so the target is open in the
      // child after exec.
      const int resultat =
          sources[i].valide()
              ? posix_spawn_file_actions_adddup2(&actions_, sources[i].get(), cible)
              : posix_spawn_file_actions_addopen(&actions_, cible, neant,
                                                 cible == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      if (resultat != 0) return resultat;
    }
    // Closes everything from premierFerme up, the source copies included, after the dup2s have
    // used them. Example: targets 0 and 3 give premierFerme 4, copies at 4 and above, and 0 to 3
    // are kept.
    if (const int resultat = posix_spawn_file_actions_addclosefrom_np(&actions_, premierFerme);
        resultat != 0) {
      return resultat;
    }
    if (!lancement.dossier.empty()) {
      return posix_spawn_file_actions_addchdir_np(&actions_, lancement.dossier.c_str());
    }
    return 0;
  }

  const posix_spawnattr_t* attributs() const { return &attributs_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  bool pret_ = false;
  posix_spawnattr_t attributs_{};
  posix_spawn_file_actions_t actions_{};
};

// The pointers stay valid only while `textes` lives unchanged, which is why lancer keeps its own
// copies until posix_spawn returns.
std::vector<char*> pointeurs(std::vector<std::string>& textes) {
  std::vector<char*> liste;
  for (std::string& texte : textes) liste.push_back(texte.data());
  liste.push_back(nullptr);
  return liste;
}

// Retries only on EINTR; any other failure ends the loop without reaping.
void attendreLaMort(pid_t pid, int* statut) {
  while (::waitpid(pid, statut, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Descripteur ouvrirPidfd(pid_t pid) {
  // A -1 from the syscall gives an invalid Descripteur and leaves errno for the caller.
  return Descripteur(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool signalerParPidfd(int pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

std::variant<std::unique_ptr<Processus>, ErreurDeLancement> Processus::lancer(
    const LancementDeProcessus& lancement) {
  using Etape = ErreurDeLancement::Etape;
  // setsid makes its own group already; setpgid would then fail in the child.
  if (lancement.nouvelleSession && lancement.nouveauGroupe) {
    return ErreurDeLancement{Etape::preparation, EINVAL};
  }
  // Starting at 2 keeps 0, 1 and 2 open in the child even with no redirection, since closing then
  // begins at 3.
  int plusHaute = STDERR_FILENO;
  for (const Redirection& redirection : lancement.redirections) {
    if (redirection.cible < 0) return ErreurDeLancement{Etape::preparation, EBADF};
    plusHaute = std::max(plusHaute, redirection.cible);
  }
  // Each source copied above every target first: a dup2 onto a target can then never
  // overwrite a source still to come, and a source already at its target still loses
  // its close-on-exec in the child.
  std::vector<Descripteur> sources;
  for (const Redirection& redirection : lancement.redirections) {
    if (redirection.source == Redirection::versNeant) {
      sources.emplace_back();
      continue;
    }
    // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above plusHaute + 1. The copies close
    // when `sources` goes, on every return.
    Descripteur copie(::fcntl(redirection.source, F_DUPFD_CLOEXEC, plusHaute + 1));
    if (!copie.valide()) return ErreurDeLancement{Etape::preparation, errno};
    sources.push_back(std::move(copie));
  }
  Reglages reglages;
  if (const int resultat = reglages.preparer(lancement, sources, plusHaute + 1); resultat != 0) {
    return ErreurDeLancement{Etape::preparation, resultat};
  }

  // The arguments are copied because pointeurs needs writable char*.
  std::vector<std::string> arguments = lancement.arguments;
  if (arguments.empty()) arguments.push_back(lancement.programme);
  std::vector<char*> argv = pointeurs(arguments);
  std::vector<std::string> variables;
  std::vector<char*> envp;
  if (lancement.environnement) {
    variables = *lancement.environnement;
    envp = pointeurs(variables);
  }
  pid_t pid = -1;
  const int resultat =
      ::posix_spawn(&pid, lancement.programme.c_str(), reglages.actions(), reglages.attributs(),
                    argv.data(), lancement.environnement ? envp.data() : environ);
  if (resultat != 0) return ErreurDeLancement{Etape::lancement, resultat};

  // Not reaped yet, so the pid is still this child's.
  Descripteur pidfd = ouvrirPidfd(pid);
  // errno is saved first because kill and waitpid may change it.
  if (!pidfd.valide()) {
    const int numero = errno;
    ::kill(pid, SIGKILL);
    attendreLaMort(pid, nullptr);
    return ErreurDeLancement{Etape::pidfd, numero};
  }
  return std::unique_ptr<Processus>(new Processus(pid, std::move(pidfd)));
}

Processus::Processus(pid_t pid, Descripteur pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

Processus::~Processus() {
  // When nothing can be reaped yet, the child still runs, so it is killed and then waited for
  // without a deadline.
  if (!recolter()) {
    signaler(SIGKILL);
    attendreEtRecolter();
  }
}

bool Processus::signaler(int signal) {
  // Checking statut_ and sending under one lock means recolter cannot reap between the two.
  VerrouTenu tenu(verrou_);
  return !statut_ && signalerParPidfd(pidfd_.get(), signal);
}

bool Processus::signalerLeGroupe(int signal) {
  VerrouTenu tenu(verrou_);
  return !statut_ && ::kill(-pid_, signal) == 0;
}

bool Processus::fini() const {
  // A zero timeout makes this a check only; a poll error reads as not ended.
  pollfd attente{pidfd_.get(), POLLIN, 0};
  return ::poll(&attente, 1, 0) > 0;
}

bool Processus::attendreLaFin(Echeance echeance) const {
  for (;;) {
    // The remaining time is rounded up, so 0.4 ms left still waits 1 ms instead of polling at 0 in
    // a loop. It is clamped because poll takes an int: Echeance::max waits INT_MAX ms, then loops.
    const auto reste =
        std::chrono::ceil<std::chrono::milliseconds>(echeance - std::chrono::steady_clock::now())
            .count();
    pollfd attente{pidfd_.get(), POLLIN, 0};
    const int pret =
        ::poll(&attente, 1, static_cast<int>(std::clamp<long long>(reste, 0, INT_MAX)));
    if (pret > 0) return true;
    if (pret < 0 && errno == EINTR) continue;
    // A timeout before the deadline, after a clamped wait, loops again.
    if (pret < 0 || reste <= 0) return false;
  }
}

std::optional<int> Processus::recolter() {
  VerrouTenu tenu(verrou_);
  // The first status found is kept, so later calls return the same value.
  if (statut_) return statut_;
  // Without waiting, so without blocking under the lock: only a process that has ended
  // is reaped.
  int statut = 0;
  pid_t recolte = -1;
  do {
    recolte = ::waitpid(pid_, &statut, WNOHANG);
  } while (recolte < 0 && errno == EINTR);
  // waitpid returning 0 (still running) or failing otherwise gives nothing.
  if (recolte < 0 && errno == ECHILD) {
    statut_ = -1;  // reaped by a wait for any child elsewhere in the process
  } else if (recolte != pid_) {
    return std::nullopt;
  } else {
    statut_ = statut;
  }
  return statut_;
}

int Processus::attendreEtRecolter() {
  if (const std::optional<int> statut = recolter()) return *statut;
  attendreLaFin(Echeance::max());
  // value_or(-1) covers attendreLaFin returning false on a poll error, which leaves the child
  // unreaped.
  return recolter().value_or(-1);
}

}  // namespace mirune
