// ProgrammeSurLeDisque: tells when the program this process runs no longer has a name on
// disk. A package upgrade renames the new program over the old one, a removal unlinks it;
// either way the running process is left with a program that no extension will accept (the
// extension checks the running executable against the bundle on disk), and that no service
// manager replaces when it was not started as a service: the application then ends, so that
// the new program can take the socket.
//
// Watches the folder that holds the program (inotify), and on each change there looks at
// the running executable's own link count. Owns its two descriptors; used by one thread.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "platform/base/descripteur.h"

namespace mirune {

// The line the application writes as it ends for that reason, before "Mirune arrêtée".
inline constexpr std::string_view phraseDuProgrammeDisparu =
    "Mirune s'arrête : son programme a été remplacé ou retiré du disque (mise à jour ou "
    "désinstallation)";

class ProgrammeSurLeDisque {
 public:
  // The watch of /proc/self/exe's folder; nothing when it cannot be set up (the program
  // then simply runs on, unwatched).
  static std::optional<ProgrammeSurLeDisque> surveiller();

  // Readable (poll) when something changed in the program's folder.
  int descripteur() const { return inotify_.get(); }
  // Reads what is pending on descripteur(); true when the running program is no longer on
  // disk (replaced or removed).
  bool disparu();

 private:
  ProgrammeSurLeDisque(Descripteur inotify, Descripteur executable)
      : inotify_(std::move(inotify)), executable_(std::move(executable)) {}

  Descripteur inotify_;
  Descripteur executable_;  // the running program's file itself
};

}  // namespace mirune
