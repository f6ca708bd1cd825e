// PriseDEcoute: the application's listening socket "finder.sock" in its group container,
// the one file through which extensions reach it.
//
// Opening it: a stale socket file left by an application that died is removed, but only
// a socket, and only when nobody answers on it; anything else of that name (a regular
// file, a folder, a symbolic link) is never followed nor deleted, and the opening fails
// with a clear error instead. The socket is created with mode 0600 (only its user may
// connect), close-on-exec, and listens.
//
// Closing it: the socket file is removed only if it is still the one this object
// created (same device and inode), so that closing never deletes a socket another
// instance made in the meantime.
//
// Owns the listening descriptor. Used by one thread at a time; `descripteur` may be
// polled and accepted on from another thread while the owner keeps the object alive.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/base/descripteur.h"

namespace mirune {

// Why the socket could not be opened.
struct ErreurDEcoute {
  enum class Cas {
    cheminTropLong,  // the socket's path is too long for the system (over 4096 bytes)
    pasUnePrise,     // "finder.sock" exists and is not a socket: left as it is
    dejaEcoutee,     // another process listens on "finder.sock"
    systeme,         // a system call failed with `erreur`
  };
  Cas cas;
  int erreur = 0;      // errno for `systeme`
  std::string chemin;  // the socket's path

  // One French sentence for the user, e.g. "« /x/finder.sock » existe et n'est pas une
  // prise : il n'est ni supprimé ni remplacé".
  std::string phrase() const;
};

class PriseDEcoute {
 public:
  // Opens <dossier>/finder.sock as above.
  static std::variant<PriseDEcoute, ErreurDEcoute> ouvrir(std::string_view dossier);
  // The same in two steps: `reserver` claims the name (bound, not yet listening: an
  // extension connecting meanwhile is refused as if nobody were there), `ecouter` opens
  // it to connections. Lets the application write what must be ready before the first
  // connection only once it knows that no other instance holds the socket.
  static std::variant<PriseDEcoute, ErreurDEcoute> reserver(std::string_view dossier);
  std::optional<ErreurDEcoute> ecouter();

  PriseDEcoute(PriseDEcoute&&) noexcept = default;
  PriseDEcoute& operator=(PriseDEcoute&& autre) noexcept {
    if (this != &autre) {
      fermer();
      fd_ = std::move(autre.fd_);
      chemin_ = std::move(autre.chemin_);
      appareil_ = autre.appareil_;
      inode_ = autre.inode_;
    }
    return *this;
  }
  ~PriseDEcoute() { fermer(); }

  const std::string& chemin() const { return chemin_; }
  int descripteur() const { return fd_.get(); }
  // Stops listening and removes the socket file if it is still ours. Idempotent.
  void fermer();

 private:
  PriseDEcoute(Descripteur fd, std::string chemin, dev_t appareil, ino_t inode)
      : fd_(std::move(fd)), chemin_(std::move(chemin)), appareil_(appareil), inode_(inode) {}

  Descripteur fd_;
  std::string chemin_;
  dev_t appareil_ = 0;
  ino_t inode_ = 0;
};

}  // namespace mirune
