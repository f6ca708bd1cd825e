/*
 * Parses one line as JSON with simdjson's DOM parser, takes the object's first key as the kind and
 * that key's string value as the word, then fills only the fields that this kind and word call
 * for. The helpers turn an absent or mistyped key into nullopt or false. A failure in any field
 * throws away the partly filled line and keeps only its text, so the caller gets Genre::illisible.
 */
#include "packaging/ligne_du_finder.h"

#include <simdjson.h>

namespace mirune::demo {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// A key's string value; nothing when absent, null or not a string.
std::optional<std::string> texteDe(const object& objet, std::string_view cle) {
  std::string_view valeur;
  if (objet[cle].get_string().get(valeur) != simdjson::SUCCESS) return std::nullopt;
  return std::string(valeur);
}

// Works like texteDe for integers: absent, null, a string such as "1234", or a fractional number
// all give nullopt.
std::optional<std::int64_t> entierDe(const object& objet, std::string_view cle) {
  std::int64_t valeur = 0;
  if (objet[cle].get_int64().get(valeur) != simdjson::SUCCESS) return std::nullopt;
  return valeur;
}

// True when the key is missing or holds JSON null; any other value, of whatever type, gives false.
bool absentOuNul(const object& objet, std::string_view cle) {
  element valeur;
  return objet[cle].get(valeur) != simdjson::SUCCESS || valeur.is_null();
}

// A string or null; false for anything else.
bool texteOuNul(const object& objet, std::string_view cle, std::optional<std::string>& sortie) {
  // Absent and null both clear the output, so an item without a badge has no pastille and no
  // libelle.
  if (absentOuNul(objet, cle)) {
    sortie.reset();
    return true;
  }
  sortie = texteDe(objet, cle);
  return sortie.has_value();
}

// An item that is not an object, or that lacks nom or chemin as strings, fails the whole line;
// items already pushed are lost along with the line.
bool lireElements(const object& objet, LigneDuFinder& ligne) {
  array elements;
  if (objet["elements"].get_array().get(elements) != simdjson::SUCCESS) return false;
  for (element valeur : elements) {
    object item;
    if (valeur.get_object().get(item) != simdjson::SUCCESS) return false;
    LigneDuFinder::Element e;
    const auto nom = texteDe(item, "nom");
    const auto chemin = texteDe(item, "chemin");
    if (!nom || !chemin || !texteOuNul(item, "pastille", e.pastille) ||
        !texteOuNul(item, "libelle", e.libelle)) {
      return false;
    }
    e.nom = *nom;
    e.chemin = *chemin;
    ligne.elements.push_back(std::move(e));
  }
  return true;
}

bool lireArticles(const object& objet, LigneDuFinder& ligne) {
  // An absent or null articles leaves articles as nullopt, meaning no menu.
  if (absentOuNul(objet, "articles")) return true;
  array articles;
  if (objet["articles"].get_array().get(articles) != simdjson::SUCCESS) return false;
  // Emplaced before the loop, so an empty array gives a present but empty list.
  ligne.articles.emplace();
  for (element valeur : articles) {
    object item;
    if (valeur.get_object().get(item) != simdjson::SUCCESS) return false;
    const auto numero = entierDe(item, "article");
    const auto titre = texteDe(item, "titre");
    const auto action = texteDe(item, "action");
    if (!numero || !titre || !action) return false;
    ligne.articles->push_back({*numero, *titre, *action});
  }
  return true;
}

// The fields of the lines the scenario follows; false when one has the wrong type.
bool lireLesChamps(const object& objet, LigneDuFinder& ligne) {
  using Genre = LigneDuFinder::Genre;
  // Only these words of effet, resultat and evenement are checked. An appel line, or any other
  // word, keeps just its genre and mot, and its fields stay at their defaults.
  if (ligne.genre == Genre::effet && ligne.mot == "pret") {
    const auto pid = entierDe(objet, "pid");
    if (!pid) return false;
    ligne.pid = *pid;
  } else if (ligne.genre == Genre::effet && ligne.mot == "pastille") {
    const auto identifiant = texteDe(objet, "identifiant");
    const auto chemin = texteDe(objet, "chemin");
    if (!identifiant || !chemin) return false;
    ligne.identifiant = *identifiant;
    ligne.chemin = *chemin;
  } else if (ligne.genre == Genre::effet && ligne.mot == "image") {
    const auto identifiant = texteDe(objet, "identifiant");
    const auto libelle = texteDe(objet, "libelle");
    if (!identifiant || !libelle) return false;
    ligne.identifiant = *identifiant;
    ligne.libelle = *libelle;
  } else if (ligne.genre == Genre::effet && ligne.mot == "journal") {
    const auto niveau = texteDe(objet, "niveau");
    const auto phrase = texteDe(objet, "phrase");
    if (!niveau || !phrase) return false;
    ligne.niveau = *niveau;
    ligne.phrase = *phrase;
  } else if (ligne.genre == Genre::resultat && ligne.mot == "ls") {
    return lireElements(objet, ligne);
  } else if (ligne.genre == Genre::resultat && ligne.mot == "menu") {
    return lireArticles(objet, ligne);
  } else if (ligne.genre == Genre::resultat && ligne.mot == "choisi") {
    // choisi, erreur and lancement-impossible accept a missing or mistyped text: it becomes ""
    // rather than making the line unreadable.
    ligne.titre = texteDe(objet, "titre").value_or("");
  } else if ((ligne.genre == Genre::resultat && ligne.mot == "erreur") ||
             (ligne.genre == Genre::evenement && ligne.mot == "lancement-impossible")) {
    ligne.raison = texteDe(objet, "raison").value_or("");
  } else if (ligne.genre == Genre::evenement && ligne.mot == "fin") {
    ligne.code = entierDe(objet, "code");
    ligne.signal = entierDe(objet, "signal");
    bool attendue = false;
    if (objet["attendue"].get_bool().get(attendue) != simdjson::SUCCESS) return false;
    ligne.attendue = attendue;
    // Exactly one of code and signal must be present: with neither or both, the line is
    // unreadable.
    if (ligne.code.has_value() == ligne.signal.has_value()) return false;
  }
  return true;
}

}  // namespace

LigneDuFinder lireLigneDuFinder(std::string_view texte) {
  LigneDuFinder ligne;
  ligne.texte = std::string(texte);
  // A parser per call leaves no shared state, so any thread may call this.
  simdjson::dom::parser lecteur;
  element racine;
  object objet;
  // Text after the object, as in {...} trop, makes the parse fail.
  if (lecteur.parse(texte.data(), texte.size()).get(racine) != simdjson::SUCCESS ||
      racine.get_object().get(objet) != simdjson::SUCCESS) {
    return ligne;
  }
  // Only the first key in document order decides the kind; any later key is read only as a field.
  const auto premier = objet.begin();
  if (premier == objet.end()) return ligne;
  const std::string_view genre = premier.key();
  std::string_view mot;
  if (premier.value().get_string().get(mot) != simdjson::SUCCESS) return ligne;
  if (genre == "appel") {
    ligne.genre = LigneDuFinder::Genre::appel;
  } else if (genre == "effet") {
    ligne.genre = LigneDuFinder::Genre::effet;
  } else if (genre == "resultat") {
    ligne.genre = LigneDuFinder::Genre::resultat;
  } else if (genre == "evenement") {
    ligne.genre = LigneDuFinder::Genre::evenement;
  } else {
    return ligne;
  }
  ligne.mot = std::string(mot);
  if (!lireLesChamps(objet, ligne)) {
    // A fresh object drops the fields filled before the failure.
    LigneDuFinder illisible;
    illisible.texte = std::move(ligne.texte);
    return illisible;
  }
  return ligne;
}

}  // namespace mirune::demo
