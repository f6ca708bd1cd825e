// The extension bundle finder-terminal runs when it is given none: the one installed
// (for the current user, then for every user), else the one built beside the program.
//
//   ~/.local/share/mirune/Mirune.app/Contents/PlugIns/MiruneFinder.appex  (home from the
//                                                           user database)
//   /usr/lib/mirune/Mirune.app/Contents/PlugIns/MiruneFinder.appex        (the package)
//   <build>/bundles/Mirune.app/Contents/PlugIns/MiruneFinder.appex        (the program run
//                                                   from <build>/hosts/terminal/)
//
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirune::hote {

struct ExtensionTrouvee {
  std::string bundle;      // the extension bundle
  std::string provenance;  // which place it is, in words: "installée pour vous", ...
  friend bool operator==(const ExtensionTrouvee&, const ExtensionTrouvee&) = default;
};

// The places looked at, in order; `executable` is the running program's path.
std::vector<ExtensionTrouvee> emplacementsDeLExtension(const std::string& executable);
// The first of those places that holds a folder, or nothing.
std::optional<ExtensionTrouvee> extensionParDefaut(const std::string& executable);

}  // namespace mirune::hote
