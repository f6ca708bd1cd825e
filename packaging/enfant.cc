#include "packaging/enfant.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/erreur_systeme.h"

extern char** environ;

namespace mirune::demo {
namespace {

using Horloge = std::chrono::steady_clock;

Descripteur ouvrirPidfd(pid_t pid) {
  return Descripteur(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

int envoyerSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The spawn's settings, released on every path.
struct Reglages {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributs;
  Reglages() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributs);
  }
  ~Reglages() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
  }
  Reglages(const Reglages&) = delete;
  Reglages& operator=(const Reglages&) = delete;
};

}  // namespace

bool sortieNormale(int statut) { return WIFEXITED(statut) && WEXITSTATUS(statut) == 0; }

std::string decrireStatut(int statut) {
  if (WIFEXITED(statut)) return "code " + std::to_string(WEXITSTATUS(statut));
  if (WIFSIGNALED(statut)) return "signal " + std::to_string(WTERMSIG(statut));
  return "état " + std::to_string(statut);
}

std::variant<std::unique_ptr<Enfant>, std::string> Enfant::lancer(LancementDEnfant lancement) {
  if (lancement.arguments.empty()) return std::string("aucun programme à lancer");
  const std::string& programme = lancement.arguments.front();
  Reglages reglages;

  // The child's ends: a socket for its input, pipes for its outputs.
  Descripteur entreeDuParent, entreeDuFils, sortieDuFils, erreurDuFils;
  Descripteur sortieDuParent, erreurDuParent;
  if (lancement.entree) {
    int paire[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) {
      return std::string("socketpair : ") + texteDeLErreur(errno);
    }
    entreeDuParent = Descripteur(paire[0]);
    entreeDuFils = Descripteur(paire[1]);
    ::shutdown(entreeDuParent.get(), SHUT_RD);
    posix_spawn_file_actions_adddup2(&reglages.actions, entreeDuFils.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&reglages.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  const auto tube = [&](const LecteurDeLignes::SurLigne& surLigne, int cible, Descripteur& parent,
                        Descripteur& fils) -> bool {
    if (!surLigne) {
      posix_spawn_file_actions_addopen(&reglages.actions, cible, "/dev/null", O_WRONLY, 0);
      return true;
    }
    int bouts[2];
    if (::pipe2(bouts, O_CLOEXEC) != 0) return false;
    parent = Descripteur(bouts[0]);
    fils = Descripteur(bouts[1]);
    posix_spawn_file_actions_adddup2(&reglages.actions, fils.get(), cible);
    return true;
  };
  if (!tube(lancement.surSortie, STDOUT_FILENO, sortieDuParent, sortieDuFils) ||
      !tube(lancement.surErreur, STDERR_FILENO, erreurDuParent, erreurDuFils)) {
    return std::string("pipe : ") + texteDeLErreur(errno);
  }
  posix_spawn_file_actions_addclosefrom_np(&reglages.actions, STDERR_FILENO + 1);

  // Its own process group; no signal blocked, every signal to its default action.
  sigset_t aucun, tous;
  sigemptyset(&aucun);
  sigfillset(&tous);
  sigdelset(&tous, SIGKILL);
  sigdelset(&tous, SIGSTOP);
  posix_spawnattr_setflags(&reglages.attributs,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&reglages.attributs, 0);
  posix_spawnattr_setsigmask(&reglages.attributs, &aucun);
  posix_spawnattr_setsigdefault(&reglages.attributs, &tous);

  std::vector<char*> argv;
  for (std::string& argument : lancement.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int erreur = posix_spawn(&pid, programme.c_str(), &reglages.actions, &reglages.attributs,
                                 argv.data(), environ);
  if (erreur != 0) return "« " + programme + " » ne démarre pas : " + texteDeLErreur(erreur);

  // Not reaped yet, so the pid is still this child's.
  Descripteur pidfd = ouvrirPidfd(pid);
  if (!pidfd.valide()) {
    const int numero = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::string("pidfd_open : ") + texteDeLErreur(numero);
  }
  std::unique_ptr<Enfant> enfant(new Enfant(pid, std::move(pidfd), std::move(entreeDuParent)));
  if (sortieDuParent.valide()) {
    enfant->sortie_ = std::make_unique<LecteurDeLignes>(std::move(sortieDuParent),
                                                        std::move(lancement.surSortie));
  }
  if (erreurDuParent.valide()) {
    enfant->erreur_ = std::make_unique<LecteurDeLignes>(std::move(erreurDuParent),
                                                        std::move(lancement.surErreur));
  }
  return enfant;
}

Enfant::Enfant(pid_t pid, Descripteur pidfd, Descripteur entree)
    : pid_(pid), pidfd_(std::move(pidfd)), entree_(std::move(entree)) {}

Enfant::~Enfant() { arreter(); }

bool Enfant::ecrire(std::string_view texte) {
  while (!texte.empty()) {
    if (!entree_.valide()) return false;
    const ssize_t ecrits = ::send(entree_.get(), texte.data(), texte.size(), MSG_NOSIGNAL);
    if (ecrits < 0 && errno == EINTR) continue;
    if (ecrits <= 0) return false;
    texte.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  return true;
}

void Enfant::fermerLEntree() { entree_.fermer(); }

bool Enfant::signaler(int signal) { return !statut_ && envoyerSignal(pidfd_.get(), signal) == 0; }

void Enfant::signalerLeGroupe(int signal) {
  // Only while the process is not reaped: until then its pid, which names the group, is
  // not given to anyone else.
  if (!statut_) ::kill(-pid_, signal);
}

bool Enfant::attendreLaFin(Echeance echeance) {
  if (statut_) return true;
  for (;;) {
    const auto reste =
        std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now()).count();
    pollfd attente{pidfd_.get(), POLLIN, 0};
    const int pret = ::poll(&attente, 1, static_cast<int>(std::max<long long>(reste, 0)));
    if (pret > 0) return true;
    if (pret < 0 && errno == EINTR) continue;
    if (pret < 0 || reste <= 0) return false;
  }
}

std::optional<int> Enfant::statut() {
  if (statut_) return statut_;
  if (!attendreLaFin(Horloge::now())) return std::nullopt;
  int etat = 0;
  pid_t recolte = -1;
  do {
    recolte = ::waitpid(pid_, &etat, 0);
  } while (recolte < 0 && errno == EINTR);
  if (recolte != pid_) return std::nullopt;
  statut_ = etat;
  return statut_;
}

bool Enfant::attendreLesSorties(Echeance echeance) {
  bool finies = true;
  if (sortie_) finies = sortie_->attendreLaFin(echeance) && finies;
  if (erreur_) finies = erreur_->attendreLaFin(echeance) && finies;
  return finies;
}

int Enfant::arreter(std::chrono::milliseconds delai) {
  if (!statut_) {
    signalerLeGroupe(SIGTERM);
    if (!attendreLaFin(Horloge::now() + delai)) signaler(SIGKILL);
    attendreLaFin(Horloge::now() + delai);
    signalerLeGroupe(SIGKILL);  // what it started in its group and left behind
    statut();
  }
  entree_.fermer();
  attendreLesSorties(Horloge::now() + std::chrono::milliseconds(500));
  if (sortie_) sortie_->arreter();
  if (erreur_) erreur_->arreter();
  return statut_.value_or(-1);
}

}  // namespace mirune::demo
