// What the application reads in the answers of Syncthing's REST interface and in its
// events, as plain values: pure functions of the JSON text (simdjson, DOM), any thread.
// A text that is not what is expected gives nothing; unknown keys are ignored, and a key
// whose value has another type than expected counts as absent where it is optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

// A folder of /rest/config.
struct DossierConfigure {
  std::string id;
  std::string label;
  std::string chemin;                  // as configured (may begin with "~")
  bool enPause = false;                // "paused"
  std::vector<std::string> appareils;  // the devices it is shared with (this one included)

  friend bool operator==(const DossierConfigure&, const DossierConfigure&) = default;
};

struct ConfigurationRest {
  std::vector<DossierConfigure> dossiers;
  std::vector<std::string> appareilsEnPause;  // device IDs whose "paused" is true

  friend bool operator==(const ConfigurationRest&, const ConfigurationRest&) = default;
};

// /rest/db/need: the names being pulled now ("progress") and those waiting ("queued",
// "rest"); `nombre` counts the entries of the page, for paging.
struct Besoins {
  std::vector<std::string> enCours;
  std::vector<std::string> enAttente;
  std::size_t nombre = 0;
};

// One event of /rest/events, with the fields the application uses.
struct EvenementSyncthing {
  std::uint64_t id = 0;
  std::string type;
  std::string dossier;            // data.folder (data.id for FolderPaused/Resumed)
  std::string element;            // data.item (ItemStarted, ItemFinished)
  bool erreur = false;            // data.error is a non-empty text (ItemFinished)
  std::string versEtat;           // data.to (StateChanged)
  std::vector<std::string> noms;  // data.filenames (LocalIndexUpdated)
};

std::optional<std::string> lireMonIdentifiant(std::string_view json);  // /rest/system/status
std::optional<ConfigurationRest> lireConfigurationRest(std::string_view json);  // /rest/config
std::optional<std::string> lireEtatDuDossier(std::string_view json);            // /rest/db/status
std::optional<Besoins> lireBesoins(std::string_view json);                      // /rest/db/need
// /rest/db/remoteneed ("files"), /rest/folder/errors ("errors", key "path"): the names,
// and how many entries the page held.
std::optional<std::vector<std::string>> lireNomsDistants(std::string_view json);
std::optional<std::vector<std::string>> lireErreurs(std::string_view json);
// /rest/db/browse: every name in the tree (folders and files), as paths relative to the
// folder's root, for which `garder` holds.
std::optional<std::vector<std::string>> lireArbre(std::string_view json,
                                                  bool (*garder)(std::string_view nom));
std::optional<std::vector<EvenementSyncthing>> lireEvenements(std::string_view json);

}  // namespace mirune
