// The system's error numbers (errno) in the project's language, for the messages the
// programs write: strerror gives English texts (the C library's own language), which
// would appear in the middle of French sentences.
//
// A pure function; any thread.
#pragma once

#include <string>

namespace mirune {

// The French text of `numero`, an errno value, in lower case without final full stop
// ("fichier ou dossier introuvable" for ENOENT); "erreur N" for a number without text
// of its own.
std::string texteDeLErreur(int numero);

}  // namespace mirune
