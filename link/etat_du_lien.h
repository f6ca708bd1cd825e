// EtatDuLien: the state of the link to the desktop application as its owner sees it, with
// the sentence that the owner logs for it and whether it leaves the user without badges.
// Chroniqueur: lets a state through only when it differs from the last one let through, so
// that each change of state is reported once, not once per connection attempt.
//
// Plain values; any thread. A Chroniqueur is not synchronised: the link keeps its own
// under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirune {

class EtatDuLien {
 public:
  enum class Cas { priseInjoignable, relie, priseAbsente, refuse, coupe, occupee, remplace };

  // An attempt failed with an error other than a missing socket file or a socket with
  // nobody listening; `erreur` is that error number.
  static EtatDuLien priseInjoignable(std::int32_t erreur) {
    return EtatDuLien(Cas::priseInjoignable, erreur);
  }
  // A connection was made and its peer accepted.
  static EtatDuLien relie() { return EtatDuLien(Cas::relie, 0); }
  // An attempt found no socket file, or nobody listening on it.
  static EtatDuLien priseAbsente() { return EtatDuLien(Cas::priseAbsente, 0); }
  // The process listening on the socket is not the expected signed application.
  static EtatDuLien refuse() { return EtatDuLien(Cas::refuse, 0); }
  // An established connection ended.
  static EtatDuLien coupe() { return EtatDuLien(Cas::coupe, 0); }
  // The application listens but takes no connection now (its queue of connections to
  // accept is full): it is busy, not broken, and the next attempt comes as usual.
  static EtatDuLien occupee() { return EtatDuLien(Cas::occupee, 0); }
  // The process listening on the socket was refused, and its program is no longer on disk:
  // it was replaced (or removed) since that process started, as an upgrade does. Refused
  // all the same; the next attempt comes as after an absent application, so that the
  // upgraded application, once started, is not kept waiting for.
  static EtatDuLien remplace() { return EtatDuLien(Cas::remplace, 0); }

  Cas cas() const { return cas_; }
  // The error number of `priseInjoignable`; 0 for the other cases.
  std::int32_t erreur() const { return erreur_; }

  // The fixed French sentence that the log receives for this state. It says "cinq
  // secondes" whatever the link's actual retry delay is.
  std::string phrase() const;
  // True for the states that leave the user without badges for a reason other than the
  // application being closed: `priseInjoignable`, `refuse` and `remplace` (logged as errors).
  bool panne() const {
    return cas_ == Cas::priseInjoignable || cas_ == Cas::refuse || cas_ == Cas::remplace;
  }

  // Same case and, for `priseInjoignable`, the same number.
  friend bool operator==(const EtatDuLien&, const EtatDuLien&) = default;

 private:
  EtatDuLien(Cas cas, std::int32_t erreur) : cas_(cas), erreur_(erreur) {}

  Cas cas_;
  std::int32_t erreur_;  // 0 unless priseInjoignable
};

class Chroniqueur {
 public:
  // Gives `etat` back, and remembers it, when it differs from the last state let through
  // (or when none was); otherwise gives nothing and changes nothing.
  std::optional<EtatDuLien> noter(const EtatDuLien& etat);

 private:
  std::optional<EtatDuLien> dernier_;
};

}  // namespace mirune
