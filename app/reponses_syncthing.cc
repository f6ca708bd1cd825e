/*
 * Turns the JSON texts of Syncthing's REST answers and events into plain values. Each public
 * reader parses through `lire`, which uses this thread's simdjson DOM parser, then copies fields
 * out with `texte` and `booleen`; these give an empty string or false for a key that is missing or
 * has the wrong type. List answers go through `lireListe` and `ajouterNoms`, and the browse tree
 * through the recursive `parcourir`. A text that does not parse, or whose root has the wrong
 * shape, gives nullopt.
 */
#include "app/reponses_syncthing.h"

#include <simdjson.h>

namespace mirune {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// One parser per thread: the source's thread reads every answer.
simdjson::dom::parser& analyseur() {
  // Each thread has its own parser, so two threads never share one. Reusing it across calls keeps
  // its buffers.
  thread_local simdjson::dom::parser parser;
  return parser;
}

// The element returned points into this thread's parser and is valid only until that parser's next
// parse, so every reader copies what it needs into std::string before it returns.
std::optional<element> lire(std::string_view json) {
  element racine;
  if (analyseur().parse(json.data(), json.size()).get(racine) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return racine;
}

// Empty when the key is absent, the value is not a string, or `objet` is not an object. A JSON ""
// therefore reads the same as a missing key.
std::string texte(element objet, std::string_view cle) {
  std::string_view valeur;
  if (objet.at_key(cle).get_string().get(valeur) != simdjson::SUCCESS) return {};
  return std::string(valeur);
}

// A value of another type counts as false: "paused": "true" (a string) reads as not paused.
bool booleen(element objet, std::string_view cle) {
  bool valeur = false;
  if (objet.at_key(cle).get_bool().get(valeur) != simdjson::SUCCESS) return false;
  return valeur;
}

// The `cle` texts of the objects of the array at `tableau` in `objet` (a null or absent
// array is empty).
bool ajouterNoms(element objet, std::string_view tableau, std::string_view cle,
                 std::vector<std::string>& noms, std::size_t& nombre) {
  element valeur;
  // An absent or null array adds nothing and succeeds. A present value that is not an array
  // returns false, and the caller rejects the whole answer.
  if (objet.at_key(tableau).get(valeur) != simdjson::SUCCESS || valeur.is_null()) return true;
  array entrees;
  if (valeur.get_array().get(entrees) != simdjson::SUCCESS) return false;
  for (const element entree : entrees) {
    // Counts every entry, even one without the key, so the page size stays right for paging:
    // [{"name":"a"},{}] gives noms {"a"} and nombre 2.
    ++nombre;
    std::string nom = texte(entree, cle);
    if (!nom.empty()) noms.push_back(std::move(nom));
  }
  return true;
}

std::optional<std::vector<std::string>> lireListe(std::string_view json, std::string_view tableau,
                                                  std::string_view cle) {
  const auto racine = lire(json);
  if (!racine || !racine->is_object()) return std::nullopt;
  std::vector<std::string> noms;
  std::size_t nombre = 0;
  if (!ajouterNoms(*racine, tableau, cle, noms, nombre)) return std::nullopt;
  return noms;
}

// `garder` is asked about the bare name, but the full path is stored. An entry without a name is
// skipped together with its children. Past depth 256 the descent stops without error, which bounds
// the recursion on deeply nested input. With garder always true,
// [{"name":"a","children":[{"name":"b"}]}] gives "a", then "a/b".
void parcourir(element noeud, const std::string& prefixe, bool (*garder)(std::string_view),
               std::vector<std::string>& noms, int profondeur) {
  array enfants;
  if (profondeur > 256 || noeud.get_array().get(enfants) != simdjson::SUCCESS) return;
  for (const element enfant : enfants) {
    const std::string nom = texte(enfant, "name");
    if (nom.empty()) continue;
    // The prefix is empty only at the root, so top-level paths have no leading slash.
    const std::string chemin = prefixe.empty() ? nom : prefixe + "/" + nom;
    if (garder(nom)) noms.push_back(chemin);
    element sous;
    // A non-array "children" (null, say) is ignored by the get_array check in the nested call.
    if (enfant.at_key("children").get(sous) == simdjson::SUCCESS) {
      parcourir(sous, chemin, garder, noms, profondeur + 1);
    }
  }
}

}  // namespace

std::optional<std::string> lireMonIdentifiant(std::string_view json) {
  const auto racine = lire(json);
  if (!racine) return std::nullopt;
  // The root's type is not checked here: on a non-object `texte` gives "", which becomes nullopt
  // below.
  std::string id = texte(*racine, "myID");
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<ConfigurationRest> lireConfigurationRest(std::string_view json) {
  const auto racine = lire(json);
  if (!racine || !racine->is_object()) return std::nullopt;
  ConfigurationRest configuration;
  array dossiers;
  // Missing or non-array "folders" gives a configuration with no folders, not a failure.
  if (racine->at_key("folders").get_array().get(dossiers) == simdjson::SUCCESS) {
    for (const element d : dossiers) {
      DossierConfigure dossier{.id = texte(d, "id"),
                               .label = texte(d, "label"),
                               .chemin = texte(d, "path"),
                               .enPause = booleen(d, "paused"),
                               .appareils = {}};
      // A folder without an id or a path is dropped whole.
      if (dossier.id.empty() || dossier.chemin.empty()) continue;
      array appareils;
      if (d.at_key("devices").get_array().get(appareils) == simdjson::SUCCESS) {
        for (const element a : appareils) {
          std::string id = texte(a, "deviceID");
          if (!id.empty()) dossier.appareils.push_back(std::move(id));
        }
      }
      configuration.dossiers.push_back(std::move(dossier));
    }
  }
  array appareils;
  if (racine->at_key("devices").get_array().get(appareils) == simdjson::SUCCESS) {
    for (const element a : appareils) {
      // The ID is pushed as read, so a paused device without "deviceID" adds an empty string.
      if (booleen(a, "paused")) configuration.appareilsEnPause.push_back(texte(a, "deviceID"));
    }
  }
  return configuration;
}

std::optional<std::string> lireEtatDuDossier(std::string_view json) {
  const auto racine = lire(json);
  if (!racine || !racine->is_object()) return std::nullopt;
  // A missing "state" gives an empty string, not nullopt.
  return texte(*racine, "state");
}

std::optional<Besoins> lireBesoins(std::string_view json) {
  const auto racine = lire(json);
  if (!racine || !racine->is_object()) return std::nullopt;
  Besoins besoins;
  // "progress" fills enCours, and "queued" then "rest" both fill enAttente. All three add to
  // nombre. The first of them that is present but not an array stops the chain and fails the whole
  // answer.
  if (!ajouterNoms(*racine, "progress", "name", besoins.enCours, besoins.nombre) ||
      !ajouterNoms(*racine, "queued", "name", besoins.enAttente, besoins.nombre) ||
      !ajouterNoms(*racine, "rest", "name", besoins.enAttente, besoins.nombre)) {
    return std::nullopt;
  }
  return besoins;
}

std::optional<std::vector<std::string>> lireNomsDistants(std::string_view json) {
  return lireListe(json, "files", "name");
}

std::optional<std::vector<std::string>> lireErreurs(std::string_view json) {
  return lireListe(json, "errors", "path");
}

std::optional<std::vector<std::string>> lireArbre(std::string_view json,
                                                  bool (*garder)(std::string_view nom)) {
  const auto racine = lire(json);
  if (!racine || !racine->is_array()) return std::nullopt;
  std::vector<std::string> noms;
  parcourir(*racine, "", garder, noms, 0);
  return noms;
}

std::optional<std::vector<EvenementSyncthing>> lireEvenements(std::string_view json) {
  const auto racine = lire(json);
  array entrees;
  if (!racine || racine->get_array().get(entrees) != simdjson::SUCCESS) return std::nullopt;
  std::vector<EvenementSyncthing> evenements;
  for (const element e : entrees) {
    EvenementSyncthing evenement;
    // An entry without an unsigned integer id fails the whole batch rather than being skipped, so
    // a caller never receives an event whose id defaulted to 0.
    if (e.at_key("id").get_uint64().get(evenement.id) != simdjson::SUCCESS) return std::nullopt;
    evenement.type = texte(e, "type");
    element donnees;
    if (e.at_key("data").get(donnees) == simdjson::SUCCESS && donnees.is_object()) {
      evenement.dossier = texte(donnees, "folder");
      // Falls back to data.id when data.folder is absent or empty.
      if (evenement.dossier.empty()) evenement.dossier = texte(donnees, "id");
      evenement.element = texte(donnees, "item");
      // Only a non-empty string counts as an error; null, "" or absent give false.
      evenement.erreur = !texte(donnees, "error").empty();
      evenement.versEtat = texte(donnees, "to");
      array noms;
      if (donnees.at_key("filenames").get_array().get(noms) == simdjson::SUCCESS) {
        for (const element n : noms) {
          std::string_view nom;
          // Non-string filenames are skipped.
          if (n.get_string().get(nom) == simdjson::SUCCESS) evenement.noms.emplace_back(nom);
        }
      }
    }
    evenements.push_back(std::move(evenement));
  }
  return evenements;
}

}  // namespace mirune
