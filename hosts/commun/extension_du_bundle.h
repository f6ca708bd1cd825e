// The extension process a file manager's module runs: the one inside the installed
// application bundle, Mirune.app/Contents/PlugIns/MiruneFinder.appex, started as the
// terminal Finder starts it (hosts/terminal/extension_lancee.h).
//
// Where the application is installed, first found:
// 1. the folder named by the environment variable MIRUNE_APPLICATION (tests, a copy
//    installed elsewhere), and nothing else when it is set;
// 2. ~/.local/share/mirune/Mirune.app, for the current user (home from the user database);
// 3. /usr/lib/mirune/Mirune.app, for every user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hosts/commun/extension_demarree.h"

namespace mirune::hote {

inline constexpr const char* variableDeLApplication = "MIRUNE_APPLICATION";
inline constexpr const char* applicationPourTous = "/usr/lib/mirune/Mirune.app";

// The places looked at, in order.
std::vector<std::string> emplacementsDeLApplication();
// The extension bundle of the first place that has one.
std::optional<std::string> extensionInstallee();

// Starts the extension found at each call (a later installation is found at the next start).
Lanceur lanceurDuBundle();

}  // namespace mirune::hote
