/*
 * Describes opening errors and holds the process-wide workspace. That workspace is created on
 * first use from the Linux factory and reached through partage.
 */
#include "platform/hote/espace_de_travail.h"

#include <string>
#include <system_error>

#include "platform/hote/espace_de_travail_linux.h"

namespace mirune {
namespace {

// The factory handed to ObjetDuProcessus when the process-wide object is built.
std::shared_ptr<EspaceDeTravail> creerLEspaceDeProduction() {
  return std::make_shared<EspaceDeTravailLinux>();
}

}  // namespace

std::string ErreurDOuverture::description() const {
  std::string texte;
  switch (cause) {
    case Cause::pasUnBundle:
      texte = "not a bundle";
      break;
    case Cause::executableNonDeclare:
      texte = "no CFBundleExecutable in Info.plist";
      break;
    case Cause::nomDExecutableInvalide:
      texte = "CFBundleExecutable is not a plain file name";
      break;
    case Cause::executableInvalide:
      texte = "the executable is not a regular executable file";
      break;
    case Cause::lancementImpossible:
      texte = "cannot start the executable";
      break;
  }
  // numero 0 adds nothing. ENOEXEC, for example, adds ": Exec format error".
  if (numero != 0) {
    texte += ": ";
    texte += std::generic_category().message(numero);
  }
  return texte;
}

ObjetDuProcessus<EspaceDeTravail>& espaceDeTravailDuProcessus() {
  // Built on the first call and never deleted, so code that runs during exit can still reach it.
  static auto& objet = *new ObjetDuProcessus<EspaceDeTravail>(&creerLEspaceDeProduction);
  return objet;
}

std::shared_ptr<EspaceDeTravail> EspaceDeTravail::partage() {
  return espaceDeTravailDuProcessus().actuel();
}

}  // namespace mirune
