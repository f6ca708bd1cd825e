// EcouteDebordee: a socket listening as "finder.sock" in a folder whose backlog is full, as
// an application too busy to accept would leave it: listen(fd, 0), then connections that
// are never accepted until the next one waits. A blocking connect() there waits for its
// send time-out and fails with EAGAIN.
//
// Owned by one test thread. Going closes the sockets but leaves the file, which something
// else may have replaced meanwhile.
#pragma once

#include <string>
#include <vector>

#include "platform/base/descripteur.h"

namespace mirune::test {

class EcouteDebordee {
 public:
  explicit EcouteDebordee(const std::string& dossier);

  // Whether the socket listens and its backlog is full.
  bool pleine() const { return pleine_; }
  // Accepts (and closes) the connections waiting, which makes room for one more: a
  // connect() waiting there goes through.
  void liberer();

 private:
  Descripteur ecoute_;
  std::vector<Descripteur> enAttente_;  // connected, never accepted
  bool pleine_ = false;
};

}  // namespace mirune::test
