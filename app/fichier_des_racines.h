// Writing "racines.json" into the container: the roots file the extension reads at
// start-up and whenever it builds a menu without a connection. Written whole or not at
// all: the content goes to a new private file beside it, which is then renamed over the
// old one (rename(2) is atomic), so a reader sees the old file or the new one, never a
// torn one. Mode 0600. Any thread; one writer at a time per container.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/refus.h"
#include "tracking/racines.h"

namespace mirune {

// Writes the roots; nothing when done, otherwise what failed (the old file, if any, is
// then left as it was, and no temporary file stays behind).
std::optional<Refus> ecrireFichierDesRacines(std::string_view conteneur, const Racines& racines);

}  // namespace mirune
