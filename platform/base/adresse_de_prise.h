// AdresseDePrise: the Unix-domain address of a socket file, for connect() and bind(),
// whatever the length of the file's path. Linux's address holds a path of at most 107
// bytes (and its terminator); a group container under a long home folder needs more. A
// longer path is reached through its folder, opened with O_PATH, as
// "/proc/self/fd/<n>/<file name>", which names the same file: the folder's descriptor
// stays open as long as the address, so the short name stays valid while it is used.
//
// A value owned by one thread; the address it gives is only valid while it lives.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>
#include <variant>

#include "platform/base/descripteur.h"

namespace mirune {

class AdresseDePrise {
 public:
  // The address of the socket file at `chemin`. Fails with an errno: EINVAL for an empty
  // path, one holding a zero byte or one ending with "/"; the error of opening the folder
  // of a long path (ENOENT, ENOTDIR, EACCES...); ENAMETOOLONG when even the short name does
  // not fit (a file name of about 90 bytes or more).
  static std::variant<AdresseDePrise, int> de(std::string_view chemin);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&adresse_); }
  socklen_t longueur() const { return longueur_; }
  // The path held in the address: `chemin` itself, or its short name.
  std::string_view nom() const;

 private:
  AdresseDePrise() = default;

  Descripteur dossier_;  // the folder of a long path; closed when the address goes
  sockaddr_un adresse_{};
  socklen_t longueur_ = 0;
};

}  // namespace mirune
