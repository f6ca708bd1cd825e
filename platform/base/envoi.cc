/*
 * Loops on send until every byte is accepted, retrying after EINTR; MSG_NOSIGNAL turns a gone peer
 * into false.
 */
#include "platform/base/envoi.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace mirune {

bool envoyerTout(int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t ecrits = ::send(fd, octets.data(), octets.size(), MSG_NOSIGNAL);
    if (ecrits < 0 && errno == EINTR) continue;
    // A zero-byte send also ends in false, so the loop never spins without progress.
    if (ecrits <= 0) return false;
    octets.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  return true;
}

}  // namespace mirune
