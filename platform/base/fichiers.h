// Reading a whole file into memory (the stand-in for Data(contentsOf:)), for the small
// files of a bundle: its property lists and its badge images.
//
// Any thread may call. The file is opened following symbolic links, and must be a
// regular file: a folder, a pipe or a device gives nothing rather than a hang or an
// endless read. A file larger than the limit gives nothing too, so that a damaged or
// hostile file cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirune {

inline constexpr std::size_t tailleLueMaxParDefaut = 64u * 1024u * 1024u;

// The whole content of the regular file at chemin, or nothing when it cannot be opened
// or read, is not a regular file, or holds more than limite bytes.
std::optional<std::vector<std::uint8_t>> lireFichier(const std::string& chemin,
                                                     std::size_t limite = tailleLueMaxParDefaut);

}  // namespace mirune
