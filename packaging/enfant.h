// Enfant: a program the scenario starts (the application, the terminal Finder). It runs in
// a process group of its own, so that it and what it starts in its group (the terminal
// Finder's extension) can be stopped together and are out of reach of the terminal's
// Ctrl-C, which the driver handles itself. It starts with no signal blocked or ignored and
// no descriptor but its three standard streams: standard input from the owner (a socket,
// written with MSG_NOSIGNAL so that a child that has gone never kills the driver) or
// /dev/null; standard output and error read line by line by threads of their own, or
// /dev/null. It is a Processus (platform/base/processus.h): a pidfd names it, so its end is
// seen without races and signals never reach a recycled pid.
//
// Threads: one owner thread calls every member; the line callbacks run on the readers'
// threads. The object stops (SIGTERM to its group, SIGKILL after a delay) and reaps its
// process when it goes, unless that was done before.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "packaging/lecteur_de_lignes.h"
#include "platform/base/descripteur.h"
#include "platform/base/processus.h"

namespace mirune::demo {

struct LancementDEnfant {
  std::vector<std::string> arguments;   // the program's absolute path first
  bool entree = false;                  // standard input from the owner (else /dev/null)
  LecteurDeLignes::SurLigne surSortie;  // empty: standard output on /dev/null
  LecteurDeLignes::SurLigne surErreur;  // empty: standard error on /dev/null
};

class Enfant {
 public:
  using Echeance = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds delaiDArret{5000};

  // Starts the program; the reason, in French, when it cannot.
  static std::variant<std::unique_ptr<Enfant>, std::string> lancer(LancementDEnfant lancement);

  // arreter().
  ~Enfant();
  Enfant(const Enfant&) = delete;
  Enfant& operator=(const Enfant&) = delete;

  pid_t pid() const { return processus_->pid(); }

  // Writes to its standard input, whole; false when it is closed or the child has gone.
  bool ecrire(std::string_view texte);
  // Ends its standard input (it reads the end of its input).
  void fermerLEntree();
  // Sends a signal to the process alone; false once it has been reaped.
  bool signaler(int signal);

  // Waits until the process has ended or the deadline; true when it has ended.
  bool attendreLaFin(Echeance echeance);
  // Its wait status (as waitpid gives it) once it has ended; reaps it then.
  std::optional<int> statut();
  // Waits until both outputs have been read to their end, or the deadline.
  bool attendreLesSorties(Echeance echeance);

  // Sends SIGTERM to its process group, and SIGKILL after `delai` if the process has not
  // ended; then SIGKILL to what is left of its group, reaps it, and reads what remains of
  // its outputs for a moment. Gives its wait status (-1 if it could not be reaped).
  // Idempotent.
  int arreter(std::chrono::milliseconds delai = delaiDArret);

 private:
  Enfant(std::unique_ptr<Processus> processus, Descripteur entree);
  void signalerLeGroupe(int signal);

  const std::unique_ptr<Processus> processus_;
  Descripteur entree_;
  std::optional<int> statut_;  // once reaped
  std::unique_ptr<LecteurDeLignes> sortie_;
  std::unique_ptr<LecteurDeLignes> erreur_;
};

// Whether a wait status says "exited with code 0".
bool sortieNormale(int statut);
// "code 3", "signal 9".
std::string decrireStatut(int statut);

}  // namespace mirune::demo
