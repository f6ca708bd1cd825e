#include "protocol/message.h"

#include <simdjson.h>

#include <cstddef>

#include "protocol/pastille.h"
#include "protocol/protocole.h"

namespace mirune {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);

// Each reader below takes one value of the line into its field and says whether the
// value had the expected type. Null makes the field absent; a later occurrence of the
// same key overwrites an earlier one.

bool lireBooleen(element valeur, std::optional<bool>& champ) {
  if (valeur.is_null()) {
    champ.reset();
    return true;
  }
  bool lu = false;
  if (valeur.get_bool().get(lu) != simdjson::SUCCESS) return false;
  champ = lu;
  return true;
}

bool lireEntierSigne(element valeur, std::optional<std::int64_t>& champ) {
  if (valeur.is_null()) {
    champ.reset();
    return true;
  }
  std::int64_t lu = 0;
  if (valeur.get_int64().get(lu) != simdjson::SUCCESS) return false;
  champ = lu;
  return true;
}

bool lireEntierNonSigne(element valeur, std::optional<std::uint64_t>& champ) {
  if (valeur.is_null()) {
    champ.reset();
    return true;
  }
  std::uint64_t lu = 0;
  if (valeur.get_uint64().get(lu) != simdjson::SUCCESS) return false;
  champ = lu;
  return true;
}

bool lireChaines(element valeur, std::optional<std::vector<std::string>>& champ) {
  if (valeur.is_null()) {
    champ.reset();
    return true;
  }
  simdjson::dom::array tableau;
  if (valeur.get_array().get(tableau) != simdjson::SUCCESS) return false;
  std::vector<std::string> chaines;
  chaines.reserve(tableau.size());
  for (const element entree : tableau) {
    std::string_view chaine;
    if (entree.get_string().get(chaine) != simdjson::SUCCESS) return false;
    chaines.emplace_back(chaine);
  }
  champ = std::move(chaines);
  return true;
}

// The value of "r", all fields optional.
struct Corps {
  std::optional<bool> pret;
  std::optional<std::uint64_t> gen;
  std::optional<std::vector<std::string>> racines;
  std::optional<std::vector<std::string>> pastilles;
  std::optional<bool> recu;
};

bool lireCorps(element valeur, std::optional<Corps>& champ) {
  if (valeur.is_null()) {
    champ.reset();
    return true;
  }
  object objet;
  if (valeur.get_object().get(objet) != simdjson::SUCCESS) return false;
  Corps corps;
  for (const auto [cle, entree] : objet) {
    bool bienType = true;
    if (cle == "pret") {
      bienType = lireBooleen(entree, corps.pret);
    } else if (cle == "gen") {
      bienType = lireEntierNonSigne(entree, corps.gen);
    } else if (cle == "racines") {
      bienType = lireChaines(entree, corps.racines);
    } else if (cle == "pastilles") {
      bienType = lireChaines(entree, corps.pastilles);
    } else if (cle == "recu") {
      bienType = lireBooleen(entree, corps.recu);
    }
    if (!bienType) return false;
  }
  champ = std::move(corps);
  return true;
}

// The top-level object.
struct Brut {
  std::optional<std::int64_t> v;
  std::optional<std::uint64_t> id;
  std::optional<Corps> r;
  std::optional<std::uint64_t> gen;
  std::optional<std::vector<std::string>> racines;
  std::optional<bool> pret;
};

std::optional<Brut> lireBrut(element racine) {
  object objet;
  if (racine.get_object().get(objet) != simdjson::SUCCESS) return std::nullopt;
  Brut brut;
  for (const auto [cle, valeur] : objet) {
    bool bienType = true;
    if (cle == "v") {
      bienType = lireEntierSigne(valeur, brut.v);
    } else if (cle == "id") {
      bienType = lireEntierNonSigne(valeur, brut.id);
    } else if (cle == "r") {
      bienType = lireCorps(valeur, brut.r);
    } else if (cle == "gen") {
      bienType = lireEntierNonSigne(valeur, brut.gen);
    } else if (cle == "racines") {
      bienType = lireChaines(valeur, brut.racines);
    } else if (cle == "pret") {
      bienType = lireBooleen(valeur, brut.pret);
    }
    if (!bienType) return std::nullopt;
  }
  if (!brut.v) return std::nullopt;
  return brut;
}

// Every word that is not exactly a badge identifier becomes "", no badge.
std::vector<std::string> filtrerLesPastilles(std::vector<std::string> mots) {
  for (std::string& mot : mots) {
    if (!pastilleDe(mot)) mot.clear();
  }
  return mots;
}

}  // namespace

LecteurDeMessages::LecteurDeMessages()
    : parser_(std::make_unique<simdjson::dom::parser>(kLigneMax)) {}
LecteurDeMessages::~LecteurDeMessages() = default;
LecteurDeMessages::LecteurDeMessages(LecteurDeMessages&&) noexcept = default;
LecteurDeMessages& LecteurDeMessages::operator=(LecteurDeMessages&&) noexcept = default;

std::optional<Message> LecteurDeMessages::lire(std::string_view ligne) {
  // The length is checked before any JSON is read; an empty line is no object.
  if (ligne.empty() || ligne.size() > kLigneMax) return std::nullopt;
  if (!parser_) parser_ = std::make_unique<simdjson::dom::parser>(kLigneMax);

  // The parser reads SIMDJSON_PADDING bytes past the end of its input, which a line
  // does not have: let it copy the line into its own padded buffer, kept between lines.
  element racine;
  if (parser_->parse(ligne.data(), ligne.size(), true).get(racine) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  std::optional<Brut> brut = lireBrut(racine);
  if (!brut || *brut->v != Protocole::version) return std::nullopt;

  if (brut->id && brut->r) {
    Corps& corps = *brut->r;
    Reponse reponse;
    reponse.pret = corps.pret;
    reponse.gen = corps.gen;
    reponse.racines = std::move(corps.racines);
    if (corps.pastilles) reponse.pastilles = filtrerLesPastilles(std::move(*corps.pastilles));
    reponse.recu = corps.recu;
    return Message(Message::CasReponse{*brut->id, std::move(reponse)});
  }
  if (brut->gen) {
    return Message(Message::CasPoussee{
        *brut->gen, std::move(brut->racines).value_or(std::vector<std::string>{}),
        brut->pret.value_or(false)});
  }
  return std::nullopt;
}

std::optional<Message> Message::lire(std::string_view ligne) {
  LecteurDeMessages lecteur;
  return lecteur.lire(ligne);
}

}  // namespace mirune
