// DepotDesDemandes: where the Finder's badge calls leave the paths they are given, for the
// send queue to take in one go.
//
// Each calling thread is given one of a fixed set of compartments, each on cache lines of
// its own, so that callers on different threads never meet: leaving a path appends its
// bytes to the compartment's buffer, whose memory is kept from one take to the next (no
// allocation, no fresh page once the buffer has grown to the traffic). The compartment's
// lock is a short spin lock, a leaf held for that copy only; the taker holds it only to
// swap the buffer with an empty one. Two callers share a compartment only when more
// threads than compartments call, and then wait for one copy at most.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/annotations.h"
#include "platform/base/verrou.h"

namespace mirune {

class DepotDesDemandes {
 public:
  DepotDesDemandes() = default;
  DepotDesDemandes(const DepotDesDemandes&) = delete;
  DepotDesDemandes& operator=(const DepotDesDemandes&) = delete;

  // True when this path brings its compartment past `seuilDeReprise` bytes since the
  // last take: the caller then has the queue take the depot early, so that a burst is
  // noted while its window runs rather than all at once when it ends.
  bool deposer(std::string_view chemin);
  static constexpr std::size_t seuilDeReprise = std::size_t{1} << 18;
  // What a take gives: the paths' bytes in one buffer and a view of each path in it, so
  // that taking a burst allocates twice rather than once per path. Movable, not copyable.
  class Prise {
   public:
    Prise() = default;
    Prise(Prise&&) noexcept = default;
    Prise& operator=(Prise&&) noexcept = default;
    Prise(const Prise&) = delete;
    Prise& operator=(const Prise&) = delete;

    std::span<const std::string_view> chemins() const { return chemins_; }

   private:
    friend class DepotDesDemandes;
    std::vector<char> octets_;  // a vector's move keeps its bytes where the views see them
    std::vector<std::string_view> chemins_;
  };
  // Every path left so far, each caller's paths in the order it left them; the depot is
  // then empty (a path left meanwhile may stay for the next take).
  Prise prendreTout() EXCLUDES(preneur_);

 private:
  // A spin lock for copies of a few dozen bytes.
  class CAPABILITY("mutex") Tourniquet {
   public:
    void prendre() ACQUIRE();
    void rendre() RELEASE() { pris_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> pris_{false};
  };

  // Paths one after the other, each its length (4 bytes, native order) then its bytes.
  // The buffer's whole size is written memory: it grows by doubling, its new pages all
  // written at once by the call that grows it, so that the other calls write only into
  // pages already there (a page fault costs more than a call; one in every few dozen
  // calls would meet one). `rempli` bytes of it are in use.
  struct Tampon {
    std::string octets;
    std::size_t rempli = 0;
  };
  struct alignas(64) Compartiment {
    Tourniquet tourniquet;
    Tampon tampon GUARDED_BY(tourniquet);
    // Whether `octets` holds anything, to be read without the lock.
    std::atomic<bool> garni{false};
  };
  static constexpr std::size_t compartiments = 64;
  static std::size_t compartimentDeCeFil();

  std::array<Compartiment, compartiments> compartiments_;
  // One take at a time (the send queue, or a Finder's thread about to forget a folder);
  // never taken by a caller leaving a path.
  Verrou preneur_;
  // The buffer a take swaps in, emptied but with its memory.
  Tampon rechange_ GUARDED_BY(preneur_);
};

}  // namespace mirune
