// EcrivainDuCanal: writes lines on a stream socket from a thread of its own, so that
// whoever hands it a line never waits on the reader at the other end. Lines go out
// whole and in the order they were handed over.
//
// The peer must keep reading. When it does not read for so long that more than
// `enAttenteMax` bytes wait, or when a write fails (the peer has gone), the channel is
// broken: the socket is shut down both ways (so a reader of the same socket sees its
// end), and every later line is dropped.
//
// Any thread may call envoyer, concurrently. The socket is not owned: it must stay open
// until terminer() has returned (the destructor calls it with no delay). Writes use
// MSG_NOSIGNAL: a peer that has gone never raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>

#include "platform/base/annotations.h"
#include "platform/base/verrou.h"

namespace mirune {

class EcrivainDuCanal {
 public:
  static constexpr std::size_t enAttenteMaxParDefaut = 64u * 1024u * 1024u;

  explicit EcrivainDuCanal(int fd, std::size_t enAttenteMax = enAttenteMaxParDefaut);
  ~EcrivainDuCanal();
  EcrivainDuCanal(const EcrivainDuCanal&) = delete;
  EcrivainDuCanal& operator=(const EcrivainDuCanal&) = delete;

  // Queues the line and its line feed; never blocks.
  void envoyer(std::string ligne) EXCLUDES(verrou_);
  // Lets the thread write what is queued for at most `delai`, then shuts the socket's
  // sending side (which ends a write blocked on a peer that does not read) and ends the
  // thread. Later lines are dropped. Idempotent.
  void terminer(std::chrono::steady_clock::duration delai) EXCLUDES(verrou_);
  // True once the channel is broken.
  bool rompu() const EXCLUDES(verrou_);
  // True when it broke because the peer left more than `enAttenteMax` bytes unread (not
  // because a write failed, the peer having gone).
  bool deborde() const EXCLUDES(verrou_);
  std::size_t enAttenteMax() const { return enAttenteMax_; }

 private:
  void boucle() EXCLUDES(verrou_);
  void rompre() REQUIRES(verrou_);

  const int fd_;
  const std::size_t enAttenteMax_;
  mutable Verrou verrou_;
  Condition condition_;
  std::deque<std::string> lignes_ GUARDED_BY(verrou_);
  std::size_t enAttente_ GUARDED_BY(verrou_) = 0;  // bytes queued, line feeds included
  bool enVol_ GUARDED_BY(verrou_) = false;         // the thread is writing a batch
  bool fin_ GUARDED_BY(verrou_) = false;
  bool rompu_ GUARDED_BY(verrou_) = false;
  bool deborde_ GUARDED_BY(verrou_) = false;
  std::thread fil_;  // joined by terminer(), from the owner's thread only
};

}  // namespace mirune
