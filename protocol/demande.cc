#include "protocol/demande.h"

#include <simdjson.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <limits>

#include "platform/base/ecriture_json.h"
#include "protocol/protocole.h"

namespace mirune {
namespace {

constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);
constexpr auto kCheminsMax = static_cast<std::size_t>(Protocole::cheminsMax);
constexpr auto kCheminMax = static_cast<std::size_t>(Protocole::cheminMax);

// An integer's decimal digits, held for a line that is measured before it is written.
class Nombre {
 public:
  template <typename Entier>
  explicit Nombre(Entier valeur)
      : longueur_(static_cast<std::size_t>(
            std::to_chars(std::begin(chiffres_), std::end(chiffres_), valeur).ptr - chiffres_)) {}
  std::string_view texte() const { return {chiffres_, longueur_}; }

 private:
  char chiffres_[24];
  std::size_t longueur_;
};

// The bytes of a path's JSON string in a request line, or nothing when no request can
// carry the path (see Demande::cheminEcrivable).
std::optional<std::size_t> longueurSurLaLigne(std::string_view chemin) {
  if (chemin.size() > kCheminMax) return std::nullopt;
  const json::MesureDeChaine mesure = json::mesurerChaine(chemin);
  // Bytes all below 0x80 are UTF-8 as they are: only the others need the full check.
  if (!mesure.ascii && !simdjson::validate_utf8(chemin.data(), chemin.size())) {
    return std::nullopt;
  }
  return mesure.longueur;
}

}  // namespace

Demande Demande::pastilles(const std::vector<std::string>& chemins) {
  return Demande(Cas::pastilles, CheminsEnBloc(chemins));
}
Demande Demande::pastillesDuLot(CheminsEnBloc chemins) {
  return Demande(Cas::pastilles, std::move(chemins));
}
Demande Demande::copierLeLien(const std::vector<std::string>& chemins) {
  return Demande(Cas::copierLeLien, CheminsEnBloc(chemins));
}
Demande Demande::envoyer(const std::vector<std::string>& chemins) {
  return Demande(Cas::envoyer, CheminsEnBloc(chemins));
}
Demande Demande::etat() { return Demande(Cas::etat, {}); }

std::string_view Demande::mot() const {
  switch (cas_) {
    case Cas::pastilles:
      return "pastilles";
    case Cas::copierLeLien:
      return "copier-lien";
    case Cas::envoyer:
      return "envoyer";
    case Cas::etat:
      return "etat";
  }
  return {};  // not reached: every case is handled above
}

bool Demande::cheminEcrivable(std::string_view chemin) {
  // A path that is not UTF-8 cannot be written as a JSON string.
  return chemin.size() <= kCheminMax && simdjson::validate_utf8(chemin.data(), chemin.size());
}

std::size_t Demande::cheminsQuiTiennent(Cas cas, std::span<const std::string> chemins) {
  if (cas == Cas::etat) return 0;
  // The line without a path, with the longest identifier; each path adds its JSON string
  // and, after the first, a comma.
  std::size_t taille =
      Demande(cas, {}).ligne(std::numeric_limits<std::uint64_t>::max()).value().size();
  std::size_t portes = 0;
  for (const std::string& chemin : chemins) {
    const auto longueur = longueurSurLaLigne(chemin);
    if (portes == kCheminsMax || !longueur) break;
    taille += (portes > 0 ? 1 : 0) + *longueur;
    if (taille > kLigneMax) break;
    ++portes;
  }
  return portes;
}

std::optional<std::string> Demande::ligne(std::uint64_t id) const {
  const bool avecChemins = cas_ != Cas::etat;

  // The body, in the order its keys are written.
  struct Corps {
    std::int64_t v;
    std::uint64_t id;
    std::string_view q;
    const CheminsEnBloc* chemins;  // absent (null) for `etat`
  };
  const Corps corps{Protocole::version, id, mot(), avecChemins ? &chemins_ : nullptr};

  // The whole line is measured first, so that it is allocated once and a request too
  // long for a line is refused before anything is written.
  Nombre v(corps.v);
  Nombre identifiant(corps.id);
  constexpr std::string_view kAvantV = "{\"v\":", kAvantId = ",\"id\":", kAvantQ = ",\"q\":",
                             kAvantChemins = ",\"chemins\":[", kFinDesChemins = "]", kFin = "}\n";
  std::size_t taille = kAvantV.size() + v.texte().size() + kAvantId.size() +
                       identifiant.texte().size() + kAvantQ.size() +
                       json::longueurDeChaine(corps.q) + kFin.size();
  if (corps.chemins != nullptr) {
    if (corps.chemins->size() > kCheminsMax) return std::nullopt;
    taille += kAvantChemins.size() + kFinDesChemins.size();
    if (!corps.chemins->empty()) taille += corps.chemins->size() - 1;  // the commas
    if (const auto mesures = corps.chemins->octetsEnJson()) {
      taille += *mesures;
    } else {
      for (std::size_t i = 0; i < corps.chemins->size(); ++i) {
        const auto longueur = longueurSurLaLigne((*corps.chemins)[i]);
        if (!longueur) return std::nullopt;
        taille += *longueur;
      }
    }
  }
  if (taille > kLigneMax) return std::nullopt;

  std::string ligne(taille, '\0');
  char* p = ligne.data();
  const auto copier = [&p](std::string_view texte) {
    p = std::copy(texte.begin(), texte.end(), p);
  };
  copier(kAvantV);
  copier(v.texte());
  copier(kAvantId);
  copier(identifiant.texte());
  copier(kAvantQ);
  p = json::ecrireChaineDans(p, corps.q);
  if (corps.chemins != nullptr) {
    copier(kAvantChemins);
    for (std::size_t i = 0; i < corps.chemins->size(); ++i) {
      if (i > 0) *p++ = ',';
      p = json::ecrireChaineDans(p, (*corps.chemins)[i]);
    }
    copier(kFinDesChemins);
  }
  copier(kFin);
  assert(p == ligne.data() + ligne.size());
  return ligne;
}

std::vector<std::vector<std::string>> Demande::lotsDePastilles(std::vector<std::string> chemins) {
  std::vector<std::vector<std::string>> lots;
  DecoupeDesLots decoupe;
  for (const std::string& chemin : chemins) {
    if (auto lot = decoupe.ajouter(chemin)) lots.push_back(lot->enChaines());
  }
  if (auto lot = decoupe.finir()) lots.push_back(lot->enChaines());
  return lots;
}

std::optional<CheminsEnBloc> Demande::DecoupeDesLots::ajouter(std::string_view chemin) {
  // The line of a batch without a path, with the longest identifier; each path adds its
  // JSON string and, after the first, a comma. The sizes are those that ligne() counts, so
  // that they cannot drift from the lines it makes.
  static const std::size_t socle = pastillesDuLot(CheminsEnBloc())
                                       .ligne(std::numeric_limits<std::uint64_t>::max())
                                       .value()
                                       .size();
  const auto longueur = longueurSurLaLigne(chemin);
  if (!longueur) return std::nullopt;
  std::optional<CheminsEnBloc> complet;
  if (!lot_.empty() && (lot_.size() == kCheminsMax || taille_ + 1 + *longueur > kLigneMax)) {
    // The next batch is sized like this one: most are as full.
    const std::size_t nombre = lot_.size(), octets = lot_.octets();
    lot_.noterOctetsEnJson(octetsEnJson_);
    complet = std::move(lot_);
    lot_ = CheminsEnBloc();
    lot_.reserver(nombre, octets + octets / 4);
  }
  taille_ = lot_.empty() ? socle + *longueur : taille_ + 1 + *longueur;
  octetsEnJson_ = lot_.empty() ? *longueur : octetsEnJson_ + *longueur;
  lot_.ajouter(chemin);
  return complet;
}

std::optional<CheminsEnBloc> Demande::DecoupeDesLots::finir() {
  if (lot_.empty()) return std::nullopt;
  lot_.noterOctetsEnJson(octetsEnJson_);
  std::optional<CheminsEnBloc> dernier = std::move(lot_);
  lot_ = CheminsEnBloc();
  return dernier;
}

}  // namespace mirune
