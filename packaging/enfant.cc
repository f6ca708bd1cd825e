/*
 * Starts a child program with its standard streams connected to the owner, and follows it until it
 * is reaped. lancer first makes the descriptors: a socket pair for input, a pipe for each output
 * that has a callback, and /dev/null for any stream not asked for. It passes them to
 * Processus::lancer as redirections, then wraps the process and the parent's input end in an
 * Enfant and attaches a LecteurDeLignes to each output pipe. Once statut_ holds the reaped status,
 * signalling and waiting are skipped. arreter escalates from SIGTERM to SIGKILL, then closes the
 * input and drains the readers.
 */
#include "packaging/enfant.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/erreur_systeme.h"

namespace mirune::demo {
namespace {

using Horloge = std::chrono::steady_clock;

}  // namespace

// True only for an exit with code 0; a signalled or stopped process counts as not normal.
bool sortieNormale(int statut) { return WIFEXITED(statut) && WEXITSTATUS(statut) == 0; }

std::string decrireStatut(int statut) {
  if (WIFEXITED(statut)) return "code " + std::to_string(WEXITSTATUS(statut));
  if (WIFSIGNALED(statut)) return "signal " + std::to_string(WTERMSIG(statut));
  // Neither exited nor signalled (stopped, for instance): the raw status number is shown.
  return "état " + std::to_string(statut);
}

std::variant<std::unique_ptr<Enfant>, std::string> Enfant::lancer(LancementDEnfant lancement) {
  // Refused before any descriptor is made; front() below depends on the vector not being empty.
  if (lancement.arguments.empty()) return std::string("aucun programme à lancer");
  const std::string& programme = lancement.arguments.front();
  // Its own process group, and nothing of the driver's but what is given here.
  LancementDeProcessus reglages{
      .programme = programme, .arguments = lancement.arguments, .nouveauGroupe = true};

  // The child's ends: a socket for its input, pipes for its outputs.
  Descripteur entreeDuParent, entreeDuFils, sortieDuFils, erreurDuFils;
  // The child's ends are locals of this function and go out of scope when lancer returns, after
  // Processus::lancer has used them; only the parent's ends outlive it, inside the Enfant and its
  // readers.
  Descripteur sortieDuParent, erreurDuParent;
  if (lancement.entree) {
    int paire[2];
    // A socket rather than a pipe, so that ecrire can use send with MSG_NOSIGNAL; SOCK_CLOEXEC
    // keeps both ends out of any program started later.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) {
      return std::string("socketpair : ") + texteDeLErreur(errno);
    }
    entreeDuParent = Descripteur(paire[0]);
    entreeDuFils = Descripteur(paire[1]);
    ::shutdown(entreeDuParent.get(), SHUT_RD);
  }
  reglages.redirections.push_back(
      {STDIN_FILENO, lancement.entree ? entreeDuFils.get() : Redirection::versNeant});
  // Makes a pipe only when a callback is given; otherwise the target stream is redirected to
  // versNeant. It returns false only when pipe2 fails, leaving errno for the message below.
  const auto tube = [&](const LecteurDeLignes::SurLigne& surLigne, int cible, Descripteur& parent,
                        Descripteur& fils) -> bool {
    if (surLigne) {
      int bouts[2];
      if (::pipe2(bouts, O_CLOEXEC) != 0) return false;
      parent = Descripteur(bouts[0]);
      fils = Descripteur(bouts[1]);
    }
    reglages.redirections.push_back({cible, surLigne ? fils.get() : Redirection::versNeant});
    return true;
  };
  // Short-circuit: when the pipe for standard output fails, none is attempted for standard error.
  if (!tube(lancement.surSortie, STDOUT_FILENO, sortieDuParent, sortieDuFils) ||
      !tube(lancement.surErreur, STDERR_FILENO, erreurDuParent, erreurDuFils)) {
    return std::string("pipe : ") + texteDeLErreur(errno);
  }

  auto lance = Processus::lancer(reglages);
  if (const auto* echec = std::get_if<ErreurDeLancement>(&lance)) {
    // A failure at the pidfd step is reported under that call's name; a failure at any other step
    // is reported as the program not starting.
    if (echec->etape == ErreurDeLancement::Etape::pidfd) {
      return std::string("pidfd_open : ") + texteDeLErreur(echec->numero);
    }
    return "« " + programme + " » ne démarre pas : " + texteDeLErreur(echec->numero);
  }
  std::unique_ptr<Enfant> enfant(new Enfant(std::move(std::get<std::unique_ptr<Processus>>(lance)),
                                            std::move(entreeDuParent)));
  // Readers exist only for outputs that got a pipe, so sortie_ and erreur_ stay null for /dev/null
  // streams, and attendreLesSorties and arreter skip them.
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

Enfant::Enfant(std::unique_ptr<Processus> processus, Descripteur entree)
    : processus_(std::move(processus)), entree_(std::move(entree)) {}

Enfant::~Enfant() { arreter(); }

bool Enfant::ecrire(std::string_view texte) {
  while (!texte.empty()) {
    if (!entree_.valide()) return false;
    // Partial sends are looped over and EINTR is retried. A result of 0 or any other error gives
    // false. MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
    const ssize_t ecrits = ::send(entree_.get(), texte.data(), texte.size(), MSG_NOSIGNAL);
    if (ecrits < 0 && errno == EINTR) continue;
    if (ecrits <= 0) return false;
    texte.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  return true;
}

void Enfant::fermerLEntree() { entree_.fermer(); }

// Once statut_ is set no signal is sent and false is returned.
bool Enfant::signaler(int signal) { return !statut_ && processus_->signaler(signal); }

void Enfant::signalerLeGroupe(int signal) {
  if (!statut_) processus_->signalerLeGroupe(signal);
}

bool Enfant::attendreLaFin(Echeance echeance) {
  return statut_ || processus_->attendreLaFin(echeance);
}

std::optional<int> Enfant::statut() {
  // Reaps at most once; later calls return the cached status. The result stays empty while the
  // process runs.
  if (!statut_) statut_ = processus_->recolter();
  return statut_;
}

bool Enfant::attendreLesSorties(Echeance echeance) {
  bool finies = true;
  // The wait is on the left of &&, so the second reader is still waited for even when the first
  // timed out.
  if (sortie_) finies = sortie_->attendreLaFin(echeance) && finies;
  if (erreur_) finies = erreur_->attendreLaFin(echeance) && finies;
  return finies;
}

// With the default 5000 ms the steps are: SIGTERM to the group; up to 5 s of waiting; SIGKILL to
// the process alone if it still runs; up to 5 s more; SIGKILL to the whole group in every case;
// reap. That totals at most about 10 s, plus 500 ms for the outputs.
int Enfant::arreter(std::chrono::milliseconds delai) {
  if (!statut_) {
    signalerLeGroupe(SIGTERM);
    if (!attendreLaFin(Horloge::now() + delai)) signaler(SIGKILL);
    attendreLaFin(Horloge::now() + delai);
    signalerLeGroupe(SIGKILL);  // what it started in its group and left behind
    statut();
  }
  entree_.fermer();
  // The readers get 500 ms to reach end of file; their own arreter then stops whatever remains.
  attendreLesSorties(Horloge::now() + std::chrono::milliseconds(500));
  if (sortie_) sortie_->arreter();
  if (erreur_) erreur_->arreter();
  // -1 when the process could never be reaped.
  return statut_.value_or(-1);
}

}  // namespace mirune::demo
