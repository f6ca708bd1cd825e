// DepotDesDemandes: where the Finder's badge calls leave the paths they are given, for the
// send queue to take in one go. Leaving a path never waits on another caller nor on the
// taker: it is one allocation and one compare-and-swap on a list head of the caller's own
// (each thread is given one of a fixed set of heads, each on its own cache line, so that
// callers on different threads do not contend); taking everything is one exchange per
// head. Any thread may leave, any thread may take.
//
// Each list is pushed at its head and only ever taken whole, so a node is never looked at
// again once pushed and no node can come back under a stale head (no ABA).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

class DepotDesDemandes {
 public:
  DepotDesDemandes() = default;
  DepotDesDemandes(const DepotDesDemandes&) = delete;
  DepotDesDemandes& operator=(const DepotDesDemandes&) = delete;
  ~DepotDesDemandes();

  void deposer(std::string_view chemin);
  // Every path left so far, each caller's paths in the order it left them; the depot is
  // then empty (a path left meanwhile may stay for the next take).
  std::vector<std::string> prendreTout();

 private:
  // A path and its bytes in one allocation.
  struct Noeud {
    Noeud* suivant;
    std::size_t taille;
    char* octets() { return reinterpret_cast<char*>(this + 1); }
  };
  static constexpr std::size_t tetes = 64;
  struct alignas(64) Tete {
    std::atomic<Noeud*> noeud{nullptr};
  };
  static std::size_t tetePourCeFil();

  std::array<Tete, tetes> tetes_;
};

}  // namespace mirune
