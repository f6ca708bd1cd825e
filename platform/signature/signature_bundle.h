// Signing a bundle and checking its signature, for the extension's peer check (through
// the running executable), the signing tool and the tests.
//
// A signed bundle X.app holds in Contents/_CodeSignature/ its code directory (see
// platform/repertoire_de_code.h) and, when signed with a certificate, the detached CMS
// signature of that directory (platform/signature_cms.h). An ad-hoc signature has no
// CodeSignature: the bundle is consistent with itself, but nothing says who made it, so it
// can satisfy identifier clauses only.
//
// Stateless; any thread may call these. Files inside the bundle are opened beneath its
// folder, never through a symbolic link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/signature/exigence.h"
#include "platform/signature/signature_cms.h"

namespace mirune {

class PolitiqueDeConfiance;

struct OptionsDeSignature {
  std::string identifiant;              // the signing identifier
  std::string executable;               // the executable's name in Contents/MacOS/
  const CleDeSignature* cle = nullptr;  // nullptr: ad hoc
};

// Seals the executable and every other regular file under Contents/ (outside
// _CodeSignature), then writes CodeSignature (for a certificate; removed for ad hoc) and
// CodeDirectory, each atomically (a temporary file renamed over the old one). A bundle
// holding a symbolic link or a special file, or a name the code directory cannot hold,
// is not signed. True on success, otherwise false with the reason in `erreur`.
bool signerBundle(const std::string& bundle, const OptionsDeSignature& options,
                  std::string& erreur);

// The outcome of a check, in the order of the checks.
enum class Verification {
  valide,
  repertoireIllisible,    // no code directory, or one that does not read
  executableDifferent,    // not the executable the directory names, or other bytes
  fichierDifferent,       // a listed file missing or changed
  signatureInvalide,      // CodeSignature missing, extra, or not verifying to a trusted root
  exigenceNonSatisfaite,  // valid code that does not satisfy the requirement
  emplacementNonFiable,   // the bundle lies on a file system whose user makes it say anything
};
std::string_view texteDeVerification(Verification verification);

// The executable whose bytes are checked: the running one (its path relative to the
// bundle, and a descriptor open on it), or, when absent, the file the directory names.
struct ExecutableEnCours {
  std::string_view chemin;  // "Contents/MacOS/<name>"
  int descripteur = -1;
};

// Checks the signature of the bundle whose folder `dossier` is open (O_PATH is enough),
// then the requirement against it.
Verification verifierBundle(int dossier, std::optional<ExecutableEnCours> executable,
                            const exigence::Expression& exigence,
                            const PolitiqueDeConfiance& politique);

}  // namespace mirune
