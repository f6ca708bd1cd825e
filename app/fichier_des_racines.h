// "racines.json" in the container: the roots file the extension reads at start-up and
// whenever it builds a menu without a connection, and from which the application, started
// without a folder, takes the folders of last time.
//
// Written whole or not at all: the content goes to a new private file beside it, synced,
// then renamed over the old one (rename(2) is atomic), so a reader sees the old file or
// the new one, never a torn one. Mode 0600. Any thread; one writer at a time per container.
//
// A file that is there but cannot be read or is damaged is the user's list of folders all
// the same: it is reported and kept, never replaced by an empty list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/refus.h"
#include "tracking/racines.h"

namespace mirune {

// What the roots file of last time gives.
struct RacinesDeLaDerniereFois {
  Racines racines;  // empty when there is no file, or when it is kept
  // Why the file that is there was not used, when it was not: it must then be kept as it
  // is. Nothing when it was read, or when there is none.
  std::optional<std::string> pourquoiGarde;
};

// Reads "racines.json" in `conteneur` as the extension does (never through a symbolic
// link, nothing but a regular file of at most Racines::fichierMax bytes, one valid roots
// object), but tells a missing file (no roots, nothing to keep) from one that is there
// and cannot be used.
RacinesDeLaDerniereFois lireFichierDesRacines(std::string_view conteneur);

// The sentence that tells the user the roots file was kept, and why.
std::string phraseDuFichierGarde(std::string_view conteneur, std::string_view pourquoi);

// Writes the roots; nothing when done, otherwise what failed (the old file, if any, is
// then left as it was, and no temporary file stays behind).
std::optional<Refus> ecrireFichierDesRacines(std::string_view conteneur, const Racines& racines);

}  // namespace mirune
