// BilanDesPastilles: the running count of badge traffic (badges the Finder asked for,
// badge words the application gave back and how many of them were empty, badges whose
// request got no answer in time) and the statistics sentence written at most once per
// period, at the first badge event after the period is over. There is no timer: a quiet
// extension writes nothing.
//
// A value with no lock of its own: FinderSync holds one under its lock verrouBilan and
// changes it only through appliquerAuBilan(), below, with that lock held; the sentence
// it gives back is logged after the lock is released. The counters are atomics, so that
// reading them never needs the lock; a change and its sentence still form one step under
// it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/journal.h"

namespace mirune {

class BilanDesPastilles {
 public:
  // Instants on the monotonic clock: setting the wall clock moves no period.
  using Horloge = std::chrono::steady_clock;
  using Date = Horloge::time_point;
  using Duree = Horloge::duration;

  // A period of `periode` starting at `maintenant`, with all four counters at 0.
  BilanDesPastilles(Duree periode, Date maintenant);
  BilanDesPastilles(const BilanDesPastilles& autre);
  BilanDesPastilles& operator=(const BilanDesPastilles& autre);

  // Badges asked for by the Finder.
  void demandee(std::int64_t nombre);
  // The badge words of one answer: each counts as rendered, the empty ones also as empty.
  void reponse(const std::vector<std::string>& mots);
  // Paths of badge requests that got no answer in time.
  void perdue(std::int64_t nombre);

  // Once `periode` or more has passed since the period began: gives the
  // statistics sentence (nothing when nothing was asked, rendered or lost) and starts a
  // new period at `maintenant`, counters back to 0. Before that: nothing, no change.
  std::optional<std::string> ligne(Date maintenant);

  std::int64_t demandees() const { return demandees_.load(std::memory_order_relaxed); }
  std::int64_t rendues() const { return rendues_.load(std::memory_order_relaxed); }
  std::int64_t vides() const { return vides_.load(std::memory_order_relaxed); }
  std::int64_t sansReponse() const { return sansReponse_.load(std::memory_order_relaxed); }
  Date depuis() const { return depuis_; }
  Duree periode() const { return periode_; }

  bool operator==(const BilanDesPastilles& autre) const;

 private:
  using Compteur = std::atomic<std::int64_t>;
  Compteur demandees_{0};
  Compteur rendues_{0};
  Compteur vides_{0};
  Compteur sansReponse_{0};
  Date depuis_;
  Duree periode_;
};

// The level at which the statistics sentence is logged.
inline constexpr Niveau niveauDuBilan = Niveau::defaut;

// One step of FinderSync::faireLeBilan: applies `changement` (a callable taking the
// bilan by reference) and asks for the sentence at `maintenant`. The caller holds
// verrouBilan around this call and logs what it gives, at niveauDuBilan, after
// releasing it:
//
//   std::optional<std::string> phrase;
//   {
//     VerrouTenu tenu(verrouBilan_);
//     phrase = appliquerAuBilan(bilan_, changement, BilanDesPastilles::Horloge::now());
//   }
//   if (phrase) journal_.ecrire(niveauDuBilan, *phrase);
template <typename Changement>
std::optional<std::string> appliquerAuBilan(BilanDesPastilles& bilan, Changement&& changement,
                                            BilanDesPastilles::Date maintenant) {
  std::forward<Changement>(changement)(bilan);
  return bilan.ligne(maintenant);
}

}  // namespace mirune
