// DepotDesDemandes: where the Finder's badge calls leave the paths they are given, for the
// send queue to take in one go. Leaving a path never waits on another caller nor on the
// taker: it is one allocation and one compare-and-swap on a list head; taking everything
// is one exchange of that head. Any thread may leave, any thread may take.
//
// The list is pushed at its head and only ever taken whole, so a node is never looked at
// again once pushed and no node can come back under a stale head (no ABA).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace mirune {

class DepotDesDemandes {
 public:
  DepotDesDemandes() = default;
  DepotDesDemandes(const DepotDesDemandes&) = delete;
  DepotDesDemandes& operator=(const DepotDesDemandes&) = delete;
  ~DepotDesDemandes();

  void deposer(const std::string& chemin);
  // Every path left so far, in the order each caller left them (callers' paths
  // interleaved in the order their pushes landed); the depot is then empty.
  std::vector<std::string> prendreTout();

 private:
  struct Noeud {
    Noeud* suivant;
    std::string chemin;
  };
  std::atomic<Noeud*> tete_{nullptr};
};

}  // namespace mirune
