// The command line of the reference application, and what it is turned into before the
// application starts: the container folder and the synced roots, checked.
//
//   Mirune --racine <dossier> [--racine <dossier>...] [--groupe <groupe> | --conteneur <dossier>]
//          [--en-cours <secondes>]
//   Mirune --etats syncthing [--syncthing <config.xml>] [--groupe <groupe> | --conteneur <dossier>]
//
// Pure functions but for the file-system look-ups of `preparer*`; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/refus.h"
#include "tracking/racines.h"

namespace mirune {

// The application group of the release application, and of its debug variant.
inline constexpr std::string_view groupeDeLApplication = "M1RUNE4F7Q.cloud.mirune.bureau";
inline constexpr std::string_view groupeDeMiseAuPoint =
    "M1RUNE4F7Q.cloud.mirune.bureau.mise-au-point";
// The debug variant's bundle identifier, which selects its group by default.
inline constexpr std::string_view identifiantDeMiseAuPoint = "cloud.mirune.bureau.mise-au-point";

struct Options {
  std::vector<std::string> racines;                   // --racine, in order
  std::optional<std::string> groupe;                  // --groupe
  std::optional<std::string> conteneur;               // --conteneur
  std::optional<double> enCours;                      // --en-cours, seconds
  bool syncthing = false;                             // --etats syncthing (or --syncthing)
  std::optional<std::string> configurationSyncthing;  // --syncthing <config.xml>
  bool aide = false;                                  // --aide, --help or -h
  bool version = false;                               // --version

  friend bool operator==(const Options&, const Options&) = default;
};

// The options (without the program's name), or what is wrong with them. Each option takes
// its value as the next argument; --groupe and --conteneur exclude each other; an
// option given twice (but --racine) is an error; --en-cours takes a decimal number of
// seconds greater than 0 and at most 3600. --etats takes "fichiers" (the default) or
// "syncthing"; --syncthing names Syncthing's config.xml and implies "syncthing", with which
// --racine and --en-cours do not go (the folders and states are Syncthing's).
std::variant<Options, Refus> lireOptions(std::span<const std::string_view> arguments);

// The help text, several lines: the usage, what the program does, its options, its
// output and its exit status.
std::string_view aideDeLaLigneDeCommande();

// The group used without --groupe: the debug variant's when the application's bundle
// identifier is the debug one, the release group otherwise.
std::string groupeParDefaut(std::optional<std::string_view> identifiantDuBundle);

// The synced roots from the --racine folders: each must exist and be a folder; it is
// taken by its real path (symbolic links and relative parts resolved), which must be
// canonical and valid UTF-8.
std::variant<Racines, Refus> preparerRacines(const std::vector<std::string>& dossiers);

// The folder given by --conteneur, created (mode 0700) when missing, by its real path;
// it must be a folder, not a symbolic link to one.
std::variant<std::string, Refus> preparerConteneurExplicite(const std::string& dossier);

// The group container under the user's home folder (from the user database), created
// mode 0700 with the folders on the way when missing.
std::variant<std::string, Refus> preparerConteneurDuGroupe(std::string_view groupe);

}  // namespace mirune
