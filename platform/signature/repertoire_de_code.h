// The code directory of a signed bundle (Contents/_CodeSignature/CodeDirectory): what the
// signature covers, as a small ASCII text with LF line ends, at most 64 KiB:
//
//   mirune-code-directory 1
//   identifier cloud.mirune.bureau
//   signature cms                     (or: adhoc)
//   hash sha256
//   executable Contents/MacOS/<name> <sha-256 in lower-case hex> <size in bytes>
//   file Contents/Info.plist <sha-256> <size>
//   file ...                          (zero or more, in strictly increasing byte order)
//
// Every line ends with LF and the keys come in exactly this order; an unknown or repeated
// key, a blank line or a missing one does not read. Paths are relative to the bundle
// folder, under Contents/, made of printable ASCII (blanks allowed: the hash and the size
// are the last two fields), with no empty, "." or ".." component; files never lie in
// Contents/_CodeSignature/ and never repeat the executable. The identifier is printable
// ASCII without blanks.
//
// Pure functions of bytes; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

using Empreinte = std::array<std::uint8_t, 32>;  // a SHA-256 digest

struct FichierScelle {
  std::string chemin;
  Empreinte empreinte{};
  std::uint64_t taille = 0;
  bool operator==(const FichierScelle&) const = default;
};

struct RepertoireDeCode {
  static constexpr std::size_t tailleMax = 64 * 1024;
  static constexpr std::string_view dossierDeSignature = "Contents/_CodeSignature";
  static constexpr std::string_view fichierRepertoire = "Contents/_CodeSignature/CodeDirectory";
  static constexpr std::string_view fichierSignature = "Contents/_CodeSignature/CodeSignature";

  std::string identifiant;
  bool adhoc = true;                    // "adhoc"; false for "cms" (a CodeSignature goes with it)
  FichierScelle executable;             // under Contents/MacOS/, one component below it
  std::vector<FichierScelle> fichiers;  // sorted by path, no repeats

  bool operator==(const RepertoireDeCode&) const = default;
};

// The directory, or nothing when the text breaks any rule above.
std::optional<RepertoireDeCode> lireRepertoireDeCode(std::string_view texte);

// The text of a directory; nothing when the directory breaks a rule (so that what is
// written always reads back the same). Sorts the files.
std::optional<std::string> ecrireRepertoireDeCode(RepertoireDeCode repertoire);

// Path rules shared with the signing of bundles.
bool cheminScellable(std::string_view chemin);
bool identifiantValide(std::string_view identifiant);

}  // namespace mirune
