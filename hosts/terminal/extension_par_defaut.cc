/*
 * Lists the places where an extension bundle may be, in order, and picks the first that is an
 * existing folder. Each place joins a base folder to the same path inside the application bundle;
 * the build place is found by going three folders up from the running program's path.
 */
#include "hosts/terminal/extension_par_defaut.h"

#include <sys/stat.h>

#include "platform/base/systeme.h"

namespace mirune::hote {
namespace {

constexpr const char* dansLApplication = "/Mirune.app/Contents/PlugIns/MiruneFinder.appex";

// Examples: "/b/x" gives "/b", "/x" gives "/", and "x" gives ".".
std::string dossierDe(const std::string& chemin) {
  const std::size_t barre = chemin.rfind('/');
  if (barre == std::string::npos) return ".";
  return barre == 0 ? "/" : chemin.substr(0, barre);
}

}  // namespace

std::vector<ExtensionTrouvee> emplacementsDeLExtension(const std::string& executable) {
  std::vector<ExtensionTrouvee> emplacements;
  // Without a home folder, the per-user place is left out.
  if (const std::optional<std::string> maison = dossierDeDepart()) {
    emplacements.push_back(
        {*maison + "/.local/share/mirune" + dansLApplication, "installée pour vous"});
  }
  emplacements.push_back(
      {std::string("/usr/lib/mirune") + dansLApplication, "installée pour tous (paquet Debian)"});
  // For "/b/default/hosts/terminal/finder-terminal", three steps up give "/b/default", then
  // "/bundles" is added.
  if (!executable.empty()) {
    // <build>/hosts/terminal/finder-terminal: the bundles are <build>/bundles.
    emplacements.push_back(
        {dossierDe(dossierDe(dossierDe(executable))) + "/bundles" + dansLApplication,
         "celle de la compilation"});
  }
  return emplacements;
}

std::optional<ExtensionTrouvee> extensionParDefaut(const std::string& executable) {
  for (ExtensionTrouvee& emplacement : emplacementsDeLExtension(executable)) {
    struct stat etat {};
    // stat follows links; a place that is a file, not a folder, is passed over.
    if (::stat(emplacement.bundle.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode)) {
      // The vector is a temporary, so its element can be moved out.
      return std::move(emplacement);
    }
  }
  return std::nullopt;
}

}  // namespace mirune::hote
