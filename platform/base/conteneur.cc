#include "platform/base/conteneur.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/base/annotations.h"
#include "platform/base/descripteur.h"
#include "platform/base/systeme.h"
#include "platform/base/verrou.h"

namespace mirune {
namespace {

constexpr std::string_view sousDossier = ".local/share/group-containers";

bool composantSur(std::string_view nom) {
  return !nom.empty() && nom != "." && nom != ".." &&
         nom.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Creates the folder when missing (mode 0700 whatever the umask); true when a folder is
// there afterwards, symbolic links followed.
bool assurerDossier(const std::string& chemin) {
  if (::mkdir(chemin.c_str(), 0700) == 0) {
    ::chmod(chemin.c_str(), 0700);
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat etat {};
  return ::stat(chemin.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode);
}

std::shared_ptr<RechercheDeConteneur> creerLaRechercheDeProduction() {
  return std::make_shared<ConteneursDeGroupe>();
}

}  // namespace

ConteneursDeGroupe::ConteneursDeGroupe(SourceDeMaison maison, SourceDeBundle bundle)
    : maison_(maison ? std::move(maison) : SourceDeMaison(dossierDeDepart)),
      bundle_(bundle ? std::move(bundle) : SourceDeBundle(Bundle::principal)) {}

std::optional<std::string> ConteneursDeGroupe::conteneur(std::string_view groupe) {
  if (!composantSur(groupe)) return std::nullopt;
  const std::shared_ptr<const Bundle> bundle = bundle_();
  if (!bundle) return std::nullopt;
  const auto& groupes = bundle->groupesDApplication();
  if (std::find(groupes.begin(), groupes.end(), groupe) == groupes.end()) return std::nullopt;

  const std::optional<std::string> maison = maison_();
  if (!maison) return std::nullopt;
  return preparerConteneur(*maison, groupe);
}

std::optional<std::string> preparerConteneur(std::string_view maison, std::string_view groupe) {
  if (!composantSur(groupe)) return std::nullopt;
  if (maison.empty() || maison.front() != '/' || maison.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string chemin(maison);
  while (chemin.size() > 1 && chemin.back() == '/') chemin.pop_back();
  if (chemin == "/") chemin.clear();

  // The folders on the way, created when missing; the home folder itself must exist.
  std::string_view reste = sousDossier;
  while (!reste.empty()) {
    const auto barre = reste.find('/');
    chemin += '/';
    chemin += reste.substr(0, barre);
    reste = barre == std::string_view::npos ? std::string_view() : reste.substr(barre + 1);
    if (!assurerDossier(chemin)) return std::nullopt;
  }
  chemin += '/';
  chemin += groupe;

  // The container itself: a real folder, never a link to one elsewhere.
  const bool cree = ::mkdir(chemin.c_str(), 0700) == 0;
  if (!cree && errno != EEXIST) return std::nullopt;
  // Its mode before it is opened: made under a narrow umask, it may not even be readable
  // by its owner yet. The mode of a symbolic link is never changed.
  if (cree && ::fchmodat(AT_FDCWD, chemin.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  Descripteur dossier(::open(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dossier.valide()) return std::nullopt;
  return chemin;
}

ObjetDuProcessus<RechercheDeConteneur>& rechercheDeConteneurDuProcessus() {
  static auto& objet = *new ObjetDuProcessus<RechercheDeConteneur>(&creerLaRechercheDeProduction);
  return objet;
}

std::shared_ptr<RechercheDeConteneur> rechercheDeConteneur() {
  return rechercheDeConteneurDuProcessus().actuel();
}

}  // namespace mirune
