// What the extension asks of the operating system about its user.
//
// Any thread may call: the user database is read with the re-entrant getpwuid_r.
#pragma once

#include <optional>
#include <string>

namespace mirune {

// The home folder of the process's real user, from the user database entry of getuid()
// (never from the HOME variable); nothing when there is no entry or its home-directory
// field is empty.
std::optional<std::string> dossierDeDepart();

}  // namespace mirune
