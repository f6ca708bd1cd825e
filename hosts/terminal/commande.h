// The terminal Finder's commands, from its command line or, in the machine-readable
// mode, from JSON lines on standard input (docs/hote.md).
//
// Command line (after the options):
//   ls <dossier>                  list a folder with each item's badge
//   menu <chemin>...              the context menu of a selection
//   menu --fond <dossier>         the context menu of a folder's background
//   menu --barre <dossier>        the context menu of a folder in the sidebar
//   menu --outils                 the toolbar's menu
//   choisir <n> <chemin>...       open the menu of a selection, choose its item n
//   choisir <n> --fond <dossier>  the same for a folder's background
//   etat                          what the Finder knows: watched folders, images, badges
// Relative paths are taken from the current folder.
//
// JSON lines, one command per line:
//   {"commande":"ls","dossier":"/x"}
//   {"commande":"menu","genre":0,"selection":["/x/a"],"cible":"/x"}  (as the "menu" call)
//   {"commande":"choisir","article":1}   (an item of the latest menu)
//   {"commande":"etat"}   {"commande":"quitter"}
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/hote/canal_hote.h"

namespace mirune::hote {

// The commands, one struct per kind.
struct CommandeLs {  // list a folder with each item's badge
  std::string dossier;
  friend bool operator==(const CommandeLs&, const CommandeLs&) = default;
};
struct CommandeMenu {  // ask the extension for a menu, as the "menu" call
  int genre = 0;       // FIMenuKind's value
  Contexte contexte;
  friend bool operator==(const CommandeMenu&, const CommandeMenu&) = default;
};
struct CommandeChoisir {      // choose an item of the latest menu
  std::uint64_t article = 0;  // from 1
  friend bool operator==(const CommandeChoisir&, const CommandeChoisir&) = default;
};
struct CommandeEtat {  // show what the Finder knows
  friend bool operator==(const CommandeEtat&, const CommandeEtat&) = default;
};
struct CommandeQuitter {  // end the machine-readable mode
  friend bool operator==(const CommandeQuitter&, const CommandeQuitter&) = default;
};
using Commande =
    std::variant<CommandeLs, CommandeMenu, CommandeChoisir, CommandeEtat, CommandeQuitter>;

// The commands of a command line's words (one, or two for "choisir": its menu first).
// `dossierCourant` makes relative paths absolute. Gives the reason when the words are
// not a command.
std::variant<std::vector<Commande>, std::string> commandesDesMots(std::span<const std::string> mots,
                                                                  std::string_view dossierCourant);

// One command of the machine-readable mode.
std::variant<Commande, std::string> commandeDeLaLigne(std::string_view ligne);

// `chemin` made absolute against `dossierCourant`, with its trailing slashes dropped.
std::string absolu(std::string_view chemin, std::string_view dossierCourant);

}  // namespace mirune::hote
