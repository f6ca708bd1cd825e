// Protocole: the constants that the whole wire protocol with the desktop application
// shares (its version, its size limits, and the names of the two files that the
// extension finds in the application-group container). Read-only; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirune::Protocole {

// Written as "v" in every request, and required as "v" of every incoming line.
inline constexpr std::int64_t version = 1;

// Longest line, in bytes. A request line may be this long with its terminating 0x0A
// included; an incoming line may hold this many bytes without its terminator.
inline constexpr std::int64_t ligneMax = 524288;

// Most paths in one request (also the size of a batch of badge requests).
inline constexpr std::int64_t cheminsMax = 256;

// Longest path in a request, in UTF-8 bytes, before any JSON escaping.
inline constexpr std::int64_t cheminMax = 4096;

// File name of the application's socket inside the application-group container.
inline constexpr std::string_view nomPrise = "finder.sock";

// File name of the synced-roots file inside the same container.
inline constexpr std::string_view fichierRacines = "racines.json";

}  // namespace mirune::Protocole
