#include "protocol/demande.h"

#include <simdjson.h>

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

template <typename Entier>
void ecrireEntier(std::string& sortie, Entier valeur) {
  char chiffres[24];
  const auto fin = std::to_chars(std::begin(chiffres), std::end(chiffres), valeur).ptr;
  sortie.append(chiffres, fin);
}

}  // namespace

Demande Demande::pastilles(std::vector<std::string> chemins) {
  return Demande(Cas::pastilles, std::move(chemins));
}
Demande Demande::copierLeLien(std::vector<std::string> chemins) {
  return Demande(Cas::copierLeLien, std::move(chemins));
}
Demande Demande::envoyer(std::vector<std::string> chemins) {
  return Demande(Cas::envoyer, std::move(chemins));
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

std::optional<std::string> Demande::ligne(std::uint64_t id) const {
  const bool avecChemins = cas_ != Cas::etat;
  if (avecChemins) {
    if (chemins_.size() > kCheminsMax) return std::nullopt;
    for (const std::string& chemin : chemins_) {
      if (!cheminEcrivable(chemin)) return std::nullopt;
    }
  }

  // The body, in the order its keys are written.
  struct Corps {
    std::int64_t v;
    std::uint64_t id;
    std::string_view q;
    const std::vector<std::string>* chemins;  // absent (null) for `etat`
  };
  const Corps corps{Protocole::version, id, mot(), avecChemins ? &chemins_ : nullptr};

  std::string ligne;
  ligne += "{\"v\":";
  ecrireEntier(ligne, corps.v);
  ligne += ",\"id\":";
  ecrireEntier(ligne, corps.id);
  ligne += ",\"q\":";
  json::ecrireChaine(ligne, corps.q);
  if (corps.chemins != nullptr) {
    ligne += ",\"chemins\":[";
    bool premier = true;
    for (const std::string& chemin : *corps.chemins) {
      if (!premier) ligne.push_back(',');
      premier = false;
      json::ecrireChaine(ligne, chemin);
      // The line only grows from here: stop as soon as it cannot fit.
      if (ligne.size() > kLigneMax) return std::nullopt;
    }
    ligne.push_back(']');
  }
  ligne += "}\n";

  if (ligne.size() > kLigneMax) return std::nullopt;
  return ligne;
}

std::vector<std::vector<std::string>> Demande::lotsDePastilles(std::vector<std::string> chemins) {
  // The line of a batch without a path, with the longest identifier; each path adds its
  // JSON string and, after the first, a comma. The sizes come from the writer itself, so
  // that they cannot drift from the lines that ligne() makes.
  static const std::size_t socle =
      pastilles({}).ligne(std::numeric_limits<std::uint64_t>::max()).value().size();
  std::vector<std::vector<std::string>> lots;
  std::vector<std::string> lot;
  std::size_t taille = socle;
  std::string ecrit;
  for (std::string& chemin : chemins) {
    if (!cheminEcrivable(chemin)) continue;
    ecrit.clear();
    json::ecrireChaine(ecrit, chemin);
    if (!lot.empty() && (lot.size() == kCheminsMax || taille + 1 + ecrit.size() > kLigneMax)) {
      lots.push_back(std::move(lot));
      lot.clear();
      taille = socle;
    }
    taille += (lot.empty() ? 0 : 1) + ecrit.size();
    lot.push_back(std::move(chemin));
  }
  if (!lot.empty()) lots.push_back(std::move(lot));
  return lots;
}

}  // namespace mirune
