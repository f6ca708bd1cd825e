// Checking a bundle's signature. The cheap checks that establish who signed come first
// (directory, signature, chain, requirement); the hashes of the executable and the
// files come last. All must pass.
#include "platform/signature/signature_bundle.h"

#include <cerrno>

#include "platform/signature/espaces_et_montages.h"
#include "platform/signature/fichiers_du_bundle.h"
#include "platform/signature/memoire_des_empreintes.h"
#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/repertoire_de_code.h"

namespace mirune {
namespace {

// A file unchanged since this process last hashed it is not hashed again.
bool correspond(int descripteur, const FichierScelle& scelle) {
  return MemoireDesEmpreintes::commune().empreinte(descripteur, scelle.taille) == scelle.empreinte;
}

// The signature matches what the directory says: none for ad hoc (the file must be
// absent, not merely unreadable), a verifying CMS signature otherwise. Gives the chain
// through `chaine` (empty for ad hoc).
bool signatureConforme(int dossier, const RepertoireDeCode& repertoire, std::string_view octets,
                       const PolitiqueDeConfiance& politique, ossl::PileX509& chaine) {
  if (repertoire.adhoc) {
    const Descripteur signature = ouvrirSous(dossier, RepertoireDeCode::fichierSignature);
    return !signature.valide() && errno == ENOENT;
  }
  const auto signature =
      lireSous(dossier, RepertoireDeCode::fichierSignature, tailleMaxSignatureCms);
  if (!signature) return false;
  const auto* debut = reinterpret_cast<const std::uint8_t*>(signature->data());
  chaine = verifierCms({debut, signature->size()}, octets, politique);
  return chaine != nullptr;
}

}  // namespace

std::string_view texteDeVerification(Verification verification) {
  switch (verification) {
    case Verification::valide:
      return "valid, and satisfies the requirement";
    case Verification::repertoireIllisible:
      return "no readable code directory";
    case Verification::executableDifferent:
      return "the executable does not match the code directory";
    case Verification::fichierDifferent:
      return "a sealed file is missing or changed";
    case Verification::signatureInvalide:
      return "the signature is missing or does not verify to a trusted root";
    case Verification::exigenceNonSatisfaite:
      return "the requirement is not satisfied";
    case Verification::emplacementNonFiable:
      return "the bundle lies on a FUSE file system, which can show other bytes than it was "
             "checked with: install the application on a local disk, as the package does "
             "(under /usr or /opt), or in your home folder if that is on a local disk";
  }
  return "unknown";
}

Verification verifierBundle(int dossier, std::optional<ExecutableEnCours> executable,
                            const exigence::Expression& exigence,
                            const PolitiqueDeConfiance& politique) {
  // Its files are opened beneath the folder without crossing into another mount, so the
  // folder's file system is theirs.
  if (surFuse(dossier)) return Verification::emplacementNonFiable;
  const auto octets =
      lireSous(dossier, RepertoireDeCode::fichierRepertoire, RepertoireDeCode::tailleMax);
  if (!octets) return Verification::repertoireIllisible;
  const auto repertoire = lireRepertoireDeCode(*octets);
  if (!repertoire) return Verification::repertoireIllisible;
  if (executable && executable->chemin != repertoire->executable.chemin) {
    return Verification::executableDifferent;
  }

  ossl::PileX509 chaine;
  if (!signatureConforme(dossier, *repertoire, *octets, politique, chaine)) {
    return Verification::signatureInvalide;
  }
  const exigence::Signataire signataire{repertoire->identifiant, repertoire->adhoc, chaine.get(),
                                        &politique};
  if (exigence::evaluer(exigence, signataire) != exigence::Verite::vraie) {
    return Verification::exigenceNonSatisfaite;
  }

  if (executable) {
    if (!correspond(executable->descripteur, repertoire->executable)) {
      return Verification::executableDifferent;
    }
  } else {
    const Descripteur fichier = ouvrirSous(dossier, repertoire->executable.chemin);
    if (!fichier.valide() || !correspond(fichier.get(), repertoire->executable)) {
      return Verification::executableDifferent;
    }
  }
  for (const FichierScelle& scelle : repertoire->fichiers) {
    const Descripteur fichier = ouvrirSous(dossier, scelle.chemin);
    if (!fichier.valide() || !correspond(fichier.get(), scelle)) {
      return Verification::fichierDifferent;
    }
  }
  return Verification::valide;
}

}  // namespace mirune
