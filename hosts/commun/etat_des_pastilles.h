// EtatDesPastilles: what a file manager's module knows of the items the file manager holds and of
// their badges, and what it must do when either changes. The file manager asks for the information
// of each item again and again (after every change on disk, after every invalidation) and
// must be answered at once: the badge comes from here, never from the extension in the
// same call. So this state keeps the badge of each item as the extension last set it,
// which items have been asked of the extension, and which folders are observed.
//
// - An item is asked once while its folder is observed; the extension then sets its badge
//   whenever it changes, and the module invalidates the item so that the file manager asks again
//   and draws it.
// - A folder is observed from the first time one of its items is asked until the file
//   manager holds none of its items any more; when it stops being observed the extension forgets
//   its items, and so does this state.
// - Only items inside the folders the extension watches are asked.
//
// A plain value with no lock: the file manager's main thread alone uses it. Each change gives
// what follows from it: the calls to send to the extension, in order, and the items to
// invalidate.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hote/canal_hote.h"

namespace mirune::hote {

struct Suites {
  std::vector<AppelDeLHote> appels;     // to send, in this order
  std::vector<std::string> aInvalider;  // items whose information the file manager must ask again
};

class EtatDesPastilles {
 public:
  // The file manager holds one more object for the item at `chemin` (an absolute path).
  void apparu(const std::string& chemin);
  // One object for that item went away. When its folder has no item left, the folder is
  // no longer observed.
  Suites disparu(const std::string& chemin);

  // The file manager asks for the item's information: its badge identifier now (nothing for no
  // badge), and in `suites` what to send so that the extension sets it.
  std::optional<std::string> demander(const std::string& chemin, Suites& suites);

  // The extension's effects.
  Suites poserPastille(const std::string& chemin, const std::string& identifiant);
  Suites poserDossiers(const std::set<std::string>& dossiers);
  // The extension's process ended: it knows nothing any more, and no badge it set stands.
  Suites toutEffacer();

  // True when `chemin` is a watched folder or lies inside one.
  bool surveille(std::string_view chemin) const;
  const std::set<std::string>& dossiers() const { return dossiers_; }
  bool observe(const std::string& dossier) const { return observes_.contains(dossier); }
  std::optional<std::string> pastilleDe(const std::string& chemin) const;

 private:
  void nePlusObserver(const std::string& dossier, Suites& suites);

  std::map<std::string, std::size_t> elements_;    // item -> objects the file manager holds
  std::map<std::string, std::size_t> parDossier_;  // folder -> its items held
  std::set<std::string> observes_;
  std::set<std::string> demandes_;                // items asked while their folder is observed
  std::map<std::string, std::string> pastilles_;  // item -> badge identifier, never ""
  std::set<std::string> dossiers_;                // watched, as the extension last set them
};

// The folder that holds `chemin` ("/" for "/a"; "" for "/" itself).
std::string dossierParent(std::string_view chemin);

// The emblem the file managers draw for a badge: the icon "emblem-mirune-<identifier>", of the
// theme's emblems context; nothing for an identifier that cannot name an icon (anything
// but lower-case ASCII letters, digits and "-").
std::optional<std::string> emblemeDe(std::string_view identifiant);

// The menu call for the file manager's menu of selected items, or nothing when the extension is not
// to be asked: an empty selection, an item without a local path (given as ""), or an item
// outside the watched folders. The clicked folder is the one that holds the items, when
// they all lie in the same one.
std::optional<AppelMenu> appelDeMenuDeSelection(const EtatDesPastilles& etat,
                                                const std::vector<std::string>& chemins);
// The menu call for the background of the folder shown, or nothing outside the watched
// folders.
std::optional<AppelMenu> appelDeMenuDeFond(const EtatDesPastilles& etat,
                                           const std::string& dossier);

}  // namespace mirune::hote
