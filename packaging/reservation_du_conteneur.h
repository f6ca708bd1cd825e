// ReservationDuConteneur: the application group's container under the account's home
// folder, held for one run of the scenario (the demo, or an end-to-end test), and left as
// it was found.
//
// The extension and the application find the container through the user database only,
// so the demo and the tests use the real one. Runs take turns through an advisory lock
// (flock) on the home folder itself: the one thing they all share that none of them
// creates or removes. Holding it, a run refuses a container on whose socket a program
// answers (an application it did not start: it must be quit first). Then:
// - a container that did not exist is created (with the folders on the way, mode 0700),
//   and at the end removed with everything in it, and the folders on the way that it
//   created, when they are empty;
// - an existing container is kept: at the end the roots file gets its content back (or
//   goes, if there was none), the application's log its length, and every entry that
//   appeared meanwhile (the socket, temporary files) is removed.
// Every step goes through descriptors of the folders, opened without following symbolic
// links; nothing outside the container is touched but the folders the run created.
//
// Owned by one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/descripteur.h"

namespace mirune::demo {

class ReservationDuConteneur {
 public:
  // Reserves the container of `groupe` under `maison` (by default the home folder from the
  // user database), waiting at most `attente` for another run to release it; `surAttente`,
  // when given, is called once if it has to wait. The reason, in French, when it cannot.
  static std::variant<std::unique_ptr<ReservationDuConteneur>, std::string> reserver(
      std::string_view groupe, std::chrono::milliseconds attente,
      std::optional<std::string> maison = std::nullopt,
      const std::function<void()>& surAttente = {});

  // rendre().
  ~ReservationDuConteneur();
  ReservationDuConteneur(const ReservationDuConteneur&) = delete;
  ReservationDuConteneur& operator=(const ReservationDuConteneur&) = delete;

  // The container's path.
  const std::string& chemin() const { return chemin_; }
  // Whether this run created it.
  bool cree() const { return cree_; }

  // Leaves the container as it was found and releases the lock. Gives what could not be
  // done, in French (nothing when all went well). Idempotent.
  std::vector<std::string> rendre();

 private:
  ReservationDuConteneur() = default;

  std::string chemin_;
  Descripteur verrou_;     // the home folder, locked
  Descripteur conteneur_;  // the container folder
  bool cree_ = false;
  bool rendu_ = false;
  // The folders on the way that this run created, outermost first: (parent, name).
  std::vector<std::pair<Descripteur, std::string>> crees_;
  // What an existing container held.
  std::set<std::string> entrees_;
  std::optional<std::string> racines_;      // the roots file's content
  std::optional<off_t> longueurDuJournal_;  // mirune.log's length
};

// Whether a program accepts connections on the Unix socket at that path; its pid (as the
// kernel gives it for the connection) when it does.
std::optional<pid_t> programmeALEcoute(const std::string& prise);

}  // namespace mirune::demo
