// The application group's shared container (the stand-in for FileManager's
// containerURLForSecurityApplicationGroupIdentifier:): the folder that the extension and
// its application share, where the socket and the roots file live.
//
// On Linux the container of group G is <home>/.local/share/group-containers/G, where
// <home> is the user's home folder from the user database. It is given only to an
// extension entitled to G: its main bundle must list G under the key
// "com.apple.security.application-groups" of its Contents/Entitlements.plist. The
// container is created (mode 0700, like any missing folder on the way to it) when it
// does not exist yet.
//
// Any thread may call. The process-wide look-up may be replaced by tests before the
// extension is built; tests of the rules themselves build a ConteneursDeGroupe with a
// home folder and a bundle of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/bundle.h"
#include "platform/base/objet_du_processus.h"

namespace mirune {

class RechercheDeConteneur {
 public:
  virtual ~RechercheDeConteneur() = default;
  // The container's absolute path, or nothing when the extension may not have one.
  virtual std::optional<std::string> conteneur(std::string_view groupe) = 0;
};

// The rules above, on the real file system. Gives nothing when:
// - the bundle is not entitled to the group, or the group's name cannot be one path
//   component (empty, ".", "..", or holding "/" or NUL);
// - the home folder is unknown or not absolute;
// - a missing folder cannot be created, or a folder on the way is not a folder;
// - the container's path is a symbolic link or not a folder (left as it is).
// An existing container is used as it is, its mode untouched.
class ConteneursDeGroupe final : public RechercheDeConteneur {
 public:
  using SourceDeMaison = std::function<std::optional<std::string>()>;
  using SourceDeBundle = std::function<std::shared_ptr<const Bundle>()>;

  // By default the home folder is dossierDeDepart() and the bundle Bundle::principal(),
  // both asked at each look-up.
  explicit ConteneursDeGroupe(SourceDeMaison maison = {}, SourceDeBundle bundle = {});

  std::optional<std::string> conteneur(std::string_view groupe) override;

 private:
  SourceDeMaison maison_;
  SourceDeBundle bundle_;
};

// The container of `groupe` under the home folder `maison`, made and checked by the same
// rules as ConteneursDeGroupe::conteneur but without the entitlement rule: for the
// desktop application, which owns the group and makes its container for its extension.
// Nothing on the same failures (a bad group name or home folder, a folder that cannot be
// created, a container that is a symbolic link or not a folder).
std::optional<std::string> preparerConteneur(std::string_view maison, std::string_view groupe);

// The process-wide look-up: a ConteneursDeGroupe with its defaults unless replaced (tests).
ObjetDuProcessus<RechercheDeConteneur>& rechercheDeConteneurDuProcessus();
// The look-up in force: rechercheDeConteneurDuProcessus().actuel().
std::shared_ptr<RechercheDeConteneur> rechercheDeConteneur();

}  // namespace mirune
