/*
 * Reads only what a badge request needs to be answered, with one reused simdjson parser. Answers
 * are written by copying a prefix of a line prepared once in the constructor, so answering costs a
 * number conversion and two appends. The two classes share no state.
 */
#include "testsupport/reponses_pretes.h"

#include <simdjson.h>

#include <charconv>
#include <iterator>

#include "platform/base/ecriture_json.h"
#include "protocol/protocole.h"

namespace mirune::test {

namespace {
constexpr auto kCheminsMax = static_cast<std::size_t>(Protocole::cheminsMax);
}

// The parser's capacity is set to the protocol's longest line, so lines up to that length parse
// without reallocation, and longer ones fail and give nothing.
LecteurRapide::LecteurRapide()
    : parser_(
          std::make_unique<simdjson::dom::parser>(static_cast<std::size_t>(Protocole::ligneMax))) {}
LecteurRapide::~LecteurRapide() = default;

std::optional<EnTeteDeRequete> LecteurRapide::lire(std::string_view ligne) {
  simdjson::dom::object objet;
  // realloc_if_needed is true because a string_view has no simdjson padding, so the text may be
  // copied into a padded buffer.
  if (parser_->parse(ligne.data(), ligne.size(), true).get_object().get(objet) !=
      simdjson::SUCCESS) {
    return std::nullopt;
  }
  EnTeteDeRequete entete;
  std::int64_t v = 0;
  std::string_view q;
  // "v" must be an integer but its value is not checked. "id" must fit a uint64, so a negative id
  // refuses the line.
  if (objet["v"].get_int64().get(v) != simdjson::SUCCESS ||
      objet["id"].get_uint64().get(entete.id) != simdjson::SUCCESS ||
      objet["q"].get_string().get(q) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  entete.pastilles = q == "pastilles";
  simdjson::dom::array chemins;
  const auto erreur = objet["chemins"].get_array().get(chemins);
  // A missing "chemins" means zero paths, while a "chemins" that is present but not an array
  // refuses the line.
  if (erreur == simdjson::NO_SUCH_FIELD) return entete;
  if (erreur != simdjson::SUCCESS) return std::nullopt;
  for (const simdjson::dom::element chemin : chemins) {
    std::string_view texte;
    // One non-string element refuses the whole line. The count is not capped here.
    if (chemin.get_string().get(texte) != simdjson::SUCCESS) return std::nullopt;
    ++entete.chemins;
  }
  return entete;
}

// For mot "en-cours" the prefix ,"r":{"pastilles":[ is 19 characters, so coupures_ starts 19, 29,
// 40: each quoted word adds 10, plus one for the comma before every word after the first.
ReponsesPretes::ReponsesPretes(std::string mot) : mot_(std::move(mot)) {
  std::string mot_json;
  json::ecrireChaine(mot_json, mot_);
  mots_ = ",\"r\":{\"pastilles\":[";
  coupures_.push_back(mots_.size());
  for (std::size_t i = 0; i < kCheminsMax; ++i) {
    if (i > 0) mots_ += ',';
    mots_ += mot_json;
    coupures_.push_back(mots_.size());
  }
}

void ReponsesPretes::ecrireDans(std::string& sortie, std::uint64_t id, std::size_t chemins) const {
  // Requests with more paths than cheminsMax get cheminsMax words.
  const std::size_t n = chemins < kCheminsMax ? chemins : kCheminsMax;
  char chiffres[24];
  // 24 characters hold the 20 digits of the largest uint64.
  const auto fin = std::to_chars(std::begin(chiffres), std::end(chiffres), id).ptr;
  // 16 is the length of the fixed text, 12 for {"v":1,"id": and 4 for ]}}\n. For id 7 and one path
  // the line is {"v":1,"id":7,"r":{"pastilles":["en-cours"]}} followed by 0x0A.
  sortie.reserve(sortie.size() + 16 + static_cast<std::size_t>(fin - chiffres) + coupures_[n]);
  sortie += "{\"v\":1,\"id\":";
  sortie.append(chiffres, fin);
  sortie.append(mots_, 0, coupures_[n]);
  sortie += "]}}\n";
}

}  // namespace mirune::test
