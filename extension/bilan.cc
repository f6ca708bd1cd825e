/*
 * Keeps the badge statistics in four atomic counters fed by demandee, reponse and perdue. ligne
 * turns them into one sentence once the period has elapsed. Each counter only grows, saturating at
 * the largest int64_t, until ligne resets all four together and starts a new period. Copying and
 * comparing read each atomic's current value, since atomics themselves cannot be copied.
 */
#include "extension/bilan.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace mirune {

namespace {

// Adds a count to a counter. The counters never go below 0 and never wrap: a negative
// count adds nothing and a sum past the largest value stays at it.
void ajouter(std::atomic<std::int64_t>& compteur, std::int64_t nombre) {
  // Zero and negative counts add nothing, so a counter never decreases between resets.
  if (nombre <= 0) return;
  std::int64_t avant = compteur.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads avant on failure, including spurious failures, and the loop
  // recomputes the capped sum. Example: avant = max - 3 and nombre = 10 adds only 3, leaving the
  // counter at max.
  while (!compteur.compare_exchange_weak(
      avant, avant + std::min(nombre, std::numeric_limits<std::int64_t>::max() - avant),
      std::memory_order_relaxed)) {
  }
}

std::int64_t lire(const std::atomic<std::int64_t>& compteur) {
  return compteur.load(std::memory_order_relaxed);
}

}  // namespace

BilanDesPastilles::BilanDesPastilles(Duree periode, Date maintenant)
    : depuis_(maintenant), periode_(periode) {}

// std::atomic has no copy constructor, so each counter is initialised from a relaxed load of the
// other's.
BilanDesPastilles::BilanDesPastilles(const BilanDesPastilles& autre)
    : demandees_(lire(autre.demandees_)),
      rendues_(lire(autre.rendues_)),
      vides_(lire(autre.vides_)),
      sansReponse_(lire(autre.sansReponse_)),
      depuis_(autre.depuis_),
      periode_(autre.periode_) {}

BilanDesPastilles& BilanDesPastilles::operator=(const BilanDesPastilles& autre) {
  demandees_.store(lire(autre.demandees_), std::memory_order_relaxed);
  rendues_.store(lire(autre.rendues_), std::memory_order_relaxed);
  vides_.store(lire(autre.vides_), std::memory_order_relaxed);
  sansReponse_.store(lire(autre.sansReponse_), std::memory_order_relaxed);
  depuis_ = autre.depuis_;
  periode_ = autre.periode_;
  return *this;
}

// Equal only when the counters, the period start and the period length all match.
bool BilanDesPastilles::operator==(const BilanDesPastilles& autre) const {
  return demandees() == autre.demandees() && rendues() == autre.rendues() &&
         vides() == autre.vides() && sansReponse() == autre.sansReponse() &&
         depuis_ == autre.depuis_ && periode_ == autre.periode_;
}

void BilanDesPastilles::demandee(std::int64_t nombre) { ajouter(demandees_, nombre); }

void BilanDesPastilles::reponse(const std::vector<std::string>& mots) {
  // An empty word is counted twice: once as rendered and once as empty.
  const auto vides =
      std::count_if(mots.begin(), mots.end(), [](const std::string& mot) { return mot.empty(); });
  ajouter(rendues_, static_cast<std::int64_t>(mots.size()));
  ajouter(vides_, static_cast<std::int64_t>(vides));
}

void BilanDesPastilles::perdue(std::int64_t nombre) { ajouter(sansReponse_, nombre); }

std::optional<std::string> BilanDesPastilles::ligne(Date maintenant) {
  // Example: a period of 60 s begun at t = 0 gives nothing and changes nothing at t = 59 s, and
  // gives the sentence at t = 60 s.
  if (maintenant - depuis_ < periode_) return std::nullopt;

  std::optional<std::string> resultat;
  // No counter is negative, so the sum is positive exactly when one of them is (and
  // testing them one by one cannot overflow).
  const std::int64_t demandees = lire(demandees_), rendues = lire(rendues_), vides = lire(vides_),
                     sansReponse = lire(sansReponse_);
  // vides is not tested: it only grows in the same call that adds at least as much to rendues.
  if (demandees > 0 || rendues > 0 || sansReponse > 0) {
    std::string texte = phrase(
        "pastilles : %{public}ld demandée(s) par le Finder, %{public}ld rendue(s) par "
        "l'application, dont %{public}ld vide(s)",
        demandees, rendues, vides);
    if (sansReponse > 0) texte += phrase(", %{public}ld sans réponse", sansReponse);
    // Example: 5 words rendered, all 5 empty, adds the remark that the application gives no badge
    // yet.
    if (rendues > 0 && vides == rendues) {
      texte += " : l'application n'en donne aucune pour l'instant";
    }
    resultat = std::move(texte);
  }

  // The reset happens even when no sentence was produced, so a quiet period still starts a new
  // one.
  for (Compteur* compteur : {&demandees_, &rendues_, &vides_, &sansReponse_}) {
    compteur->store(0, std::memory_order_relaxed);
  }
  // The new period starts at this call, not at the end of the old one, so a late event pushes the
  // next sentence later.
  depuis_ = maintenant;
  return resultat;
}

}  // namespace mirune
