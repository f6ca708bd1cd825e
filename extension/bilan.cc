#include "extension/bilan.h"

#include <algorithm>
#include <limits>

namespace mirune {

namespace {

// Adds a count to a counter. The counters never go below 0 and never wrap: a negative
// count adds nothing and a sum past the largest value stays at it.
void ajouter(std::int64_t& compteur, std::int64_t nombre) {
  if (nombre <= 0) return;
  const std::int64_t reste = std::numeric_limits<std::int64_t>::max() - compteur;
  compteur += std::min(nombre, reste);
}

}  // namespace

BilanDesPastilles::BilanDesPastilles(double periode, Date maintenant)
    : depuis_(maintenant), periode_(periode) {}

void BilanDesPastilles::demandee(std::int64_t nombre) { ajouter(demandees_, nombre); }

void BilanDesPastilles::reponse(const std::vector<std::string>& mots) {
  const auto vides =
      std::count_if(mots.begin(), mots.end(), [](const std::string& mot) { return mot.empty(); });
  ajouter(rendues_, static_cast<std::int64_t>(mots.size()));
  ajouter(vides_, static_cast<std::int64_t>(vides));
}

void BilanDesPastilles::perdue(std::int64_t nombre) { ajouter(sansReponse_, nombre); }

std::optional<std::string> BilanDesPastilles::ligne(Date maintenant) {
  const double ecoule = std::chrono::duration<double>(maintenant - depuis_).count();
  if (ecoule < periode_) return std::nullopt;

  std::optional<std::string> resultat;
  // No counter is negative, so the sum is positive exactly when one of them is (and
  // testing them one by one cannot overflow).
  if (demandees_ > 0 || rendues_ > 0 || sansReponse_ > 0) {
    std::string texte = phrase(
        "pastilles : %{public}ld demandée(s) par le Finder, %{public}ld rendue(s) par "
        "l'application, dont %{public}ld vide(s)",
        demandees_, rendues_, vides_);
    if (sansReponse_ > 0) texte += phrase(", %{public}ld sans réponse", sansReponse_);
    if (rendues_ > 0 && vides_ == rendues_) {
      texte += " : l'application n'en donne aucune pour l'instant";
    }
    resultat = std::move(texte);
  }

  demandees_ = rendues_ = vides_ = sansReponse_ = 0;
  depuis_ = maintenant;
  return resultat;
}

}  // namespace mirune
