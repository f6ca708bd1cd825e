/*
 * Turns request lines into DemandeRecue values, and builds the response, push and roots-file
 * texts. Reading parses the line with the reusable simdjson parser and walks the top-level object
 * once into a Brut, where each recognised key overwrites its field and null clears it. Version, id
 * and q are then checked before the Demande is built, and any failure yields nothing. Writing
 * assembles JSON by hand in a fixed key order, checks each string for UTF-8 and then the size
 * limit, and returns nothing if either check fails.
 */
#include "app/lignes.h"

#include <simdjson.h>

#include <charconv>
#include <cstddef>
#include <utility>

#include "platform/base/ecriture_json.h"
#include "protocol/protocole.h"
#include "tracking/racines.h"

namespace mirune {
namespace {

using simdjson::dom::element;

constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);
constexpr auto kCheminsMax = static_cast<std::size_t>(Protocole::cheminsMax);
constexpr auto kCheminMax = static_cast<std::size_t>(Protocole::cheminMax);

// ---- Reading -----------------------------------------------------------------------------

// The top-level object of a request, as read.
struct Brut {
  // Each field stays empty when its key is absent or null. A wrong type never gets this far,
  // because lireBrut gives up first. v is signed and read as an integer, so "v":1.0 fails its read
  // and the line is refused.
  std::optional<std::int64_t> v;
  std::optional<std::uint64_t> id;
  std::optional<std::string_view> q;
  std::optional<std::vector<std::string>> chemins;
};

// Each reader takes one value into its field and says whether it had the right type.
template <typename T>
bool lireScalaire(element valeur, std::optional<T>& champ) {
  // Clearing rather than ignoring makes a later null override an earlier value: with
  // "id":1,"id":null, the id is absent.
  if (valeur.is_null()) {
    champ.reset();
    return true;
  }
  T lu{};
  // For T = std::string_view the value points into the parser's own buffer. It is only valid until
  // the next parse, so lire must finish with q before parsing again.
  if (valeur.get<T>().get(lu) != simdjson::SUCCESS) return false;
  champ = lu;
  return true;
}

bool lireChemins(element valeur, std::optional<std::vector<std::string>>& champ) {
  if (valeur.is_null()) {
    champ.reset();
    return true;
  }
  simdjson::dom::array tableau;
  if (valeur.get_array().get(tableau) != simdjson::SUCCESS) return false;
  std::vector<std::string> chemins;
  for (const element entree : tableau) {
    std::string_view chemin;
    if (entree.get_string().get(chemin) != simdjson::SUCCESS) return false;
    // A request past the protocol's limits is no request.
    if (chemins.size() == kCheminsMax || chemin.size() > kCheminMax) return false;
    // Copied into an owned std::string so the paths outlive the parser's buffer.
    chemins.emplace_back(chemin);
  }
  champ = std::move(chemins);
  return true;
}

std::optional<Brut> lireBrut(element racine) {
  simdjson::dom::object objet;
  if (racine.get_object().get(objet) != simdjson::SUCCESS) return std::nullopt;
  Brut brut;
  // Members are visited in document order, duplicates included, so the last occurrence of a key is
  // the one kept. Unknown keys are skipped without any type check.
  for (const auto [cle, valeur] : objet) {
    bool bienType = true;
    if (cle == "v") {
      bienType = lireScalaire(valeur, brut.v);
    } else if (cle == "id") {
      bienType = lireScalaire(valeur, brut.id);
    } else if (cle == "q") {
      bienType = lireScalaire(valeur, brut.q);
    } else if (cle == "chemins") {
      bienType = lireChemins(valeur, brut.chemins);
    }
    // A wrong type refuses the whole line, even when a later occurrence of the same key would have
    // been right.
    if (!bienType) return std::nullopt;
  }
  return brut;
}

// ---- Writing -----------------------------------------------------------------------------

template <typename Entier>
void ecrireEntier(std::string& sortie, Entier valeur) {
  // 24 bytes hold the widest value: 2^64 - 1 has 20 digits, and INT64_MIN is 19 digits plus a
  // sign.
  char chiffres[24];
  const auto fin = std::to_chars(std::begin(chiffres), std::end(chiffres), valeur).ptr;
  sortie.append(chiffres, fin);
}

// Appends a JSON array of strings; false when one is not UTF-8.
bool ecrireChaines(std::string& sortie, const std::vector<std::string>& chaines) {
  // On a UTF-8 failure the partial array stays in sortie. Every caller then drops the whole line.
  sortie.push_back('[');
  bool premiere = true;
  for (const std::string& chaine : chaines) {
    if (!simdjson::validate_utf8(chaine.data(), chaine.size())) return false;
    if (!premiere) sortie.push_back(',');
    premiere = false;
    json::ecrireChaine(sortie, chaine);
  }
  sortie.push_back(']');
  return true;
}

void ecrireBooleen(std::string& sortie, bool valeur) { sortie += valeur ? "true" : "false"; }

// Appends `,"cle":` (or without the comma for the first member of an object).
void ecrireCle(std::string& sortie, bool& premier, std::string_view cle) {
  if (!premier) sortie.push_back(',');
  premier = false;
  json::ecrireChaine(sortie, cle);
  sortie.push_back(':');
}

std::optional<std::string> terminer(std::string ligne) {
  // The limit counts the line without its 0x0A, so a returned line can be kLigneMax + 1 bytes
  // long.
  if (ligne.size() > kLigneMax) return std::nullopt;
  ligne.push_back('\n');
  return ligne;
}

}  // namespace

// The parser's capacity is kLigneMax, matching the length check in lire.
LecteurDeDemandes::LecteurDeDemandes()
    : parser_(std::make_unique<simdjson::dom::parser>(kLigneMax)) {}
LecteurDeDemandes::~LecteurDeDemandes() = default;

std::optional<DemandeRecue> LecteurDeDemandes::lire(std::string_view ligne) {
  // An empty line is refused before parsing.
  if (ligne.empty() || ligne.size() > kLigneMax) return std::nullopt;
  // The line has no padding of its own: the parser copies it into its padded buffer.
  element racine;
  if (parser_->parse(ligne.data(), ligne.size(), true).get(racine) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  std::optional<Brut> brut = lireBrut(racine);
  // An absent v compares unequal to the version and is refused, like a wrong one. id and q are
  // required for every word.
  if (!brut || brut->v != Protocole::version || !brut->id || !brut->q) return std::nullopt;

  const std::string_view q = *brut->q;
  // etat needs no paths. A chemins of the wrong type has already been refused in lireBrut, though.
  if (q == "etat") return DemandeRecue{*brut->id, Demande::etat()};
  // Every other word needs chemins. An unknown word with chemins present falls through to the
  // final refusal.
  if (!brut->chemins) return std::nullopt;
  std::vector<std::string> chemins = std::move(*brut->chemins);
  if (q == "pastilles") return DemandeRecue{*brut->id, Demande::pastilles(std::move(chemins))};
  if (q == "copier-lien") {
    return DemandeRecue{*brut->id, Demande::copierLeLien(std::move(chemins))};
  }
  if (q == "envoyer") return DemandeRecue{*brut->id, Demande::envoyer(std::move(chemins))};
  return std::nullopt;
}

std::optional<std::string> ligneDeReponse(std::uint64_t id, const Reponse& reponse) {
  std::string ligne = "{\"v\":";
  ecrireEntier(ligne, Protocole::version);
  ligne += ",\"id\":";
  ecrireEntier(ligne, id);
  ligne += ",\"r\":{";
  bool premier = true;
  // Only present fields are written, and premier places the commas. An empty Reponse gives
  // {"v":1,"id":3,"r":{}}.
  if (reponse.pret) {
    ecrireCle(ligne, premier, "pret");
    ecrireBooleen(ligne, *reponse.pret);
  }
  if (reponse.gen) {
    ecrireCle(ligne, premier, "gen");
    ecrireEntier(ligne, *reponse.gen);
  }
  if (reponse.racines) {
    ecrireCle(ligne, premier, "racines");
    if (!ecrireChaines(ligne, *reponse.racines)) return std::nullopt;
  }
  if (reponse.pastilles) {
    ecrireCle(ligne, premier, "pastilles");
    if (!ecrireChaines(ligne, *reponse.pastilles)) return std::nullopt;
  }
  if (reponse.recu) {
    ecrireCle(ligne, premier, "recu");
    ecrireBooleen(ligne, *reponse.recu);
  }
  ligne += "}}";
  return terminer(std::move(ligne));
}

std::optional<std::string> ligneDePoussee(std::uint64_t gen,
                                          const std::vector<std::string>& racines, bool pret) {
  std::string ligne = "{\"v\":";
  ecrireEntier(ligne, Protocole::version);
  ligne += ",\"gen\":";
  ecrireEntier(ligne, gen);
  ligne += ",\"racines\":";
  // The roots array is always written, even when empty.
  if (!ecrireChaines(ligne, racines)) return std::nullopt;
  ligne += ",\"pret\":";
  ecrireBooleen(ligne, pret);
  ligne.push_back('}');
  return terminer(std::move(ligne));
}

std::optional<std::string> contenuDesRacines(const std::vector<std::string>& racines) {
  std::string contenu = "{\"v\":";
  ecrireEntier(contenu, Protocole::version);
  contenu += ",\"racines\":";
  if (!ecrireChaines(contenu, racines)) return std::nullopt;
  contenu += "}\n";
  // Unlike terminer, this size check includes the trailing 0x0A.
  if (contenu.size() > Racines::fichierMax) return std::nullopt;
  return contenu;
}

}  // namespace mirune
