// File access inside a bundle for code signing: opening beneath the bundle's folder
// without following any symbolic link nor crossing into another mount (openat2 with
// RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV), reading a small file whole and hashing
// a file with SHA-256.
//
// Stateless; any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/descripteur.h"
#include "platform/signature/repertoire_de_code.h"

namespace mirune {

// The regular file at `chemin` beneath the folder `dossier`, opened read-only, or an
// invalid descriptor (errno tells why; ENOENT when it does not exist, ELOOP for a
// symbolic link, EXDEV across a mount, EISDIR or EINVAL for anything but a regular file).
Descripteur ouvrirSous(int dossier, std::string_view chemin);

// The whole content of the regular file at `chemin` beneath `dossier`, at most `limite`
// bytes; nothing otherwise.
std::optional<std::string> lireSous(int dossier, std::string_view chemin, std::size_t limite);

// The SHA-256 of an open regular file, read from offset 0 without moving the file's
// offset, when it holds exactly `taille` bytes; nothing otherwise.
std::optional<Empreinte> hacher(int descripteur, std::uint64_t taille);

// Its size, when the descriptor is open on a regular file.
std::optional<std::uint64_t> tailleDuFichier(int descripteur);

}  // namespace mirune
