// Bundles (the stand-in for Foundation's Bundle): a folder laid out as a macOS bundle,
// with its description in Contents/Info.plist (XML or binary property list), its
// resources in Contents/Resources/, and its entitlements in Contents/Entitlements.plist
// (the property list that code signing would otherwise carry; only the application
// groups, key "com.apple.security.application-groups", an array of strings, are read).
//
// A Bundle is immutable: everything is read when it is opened, and any thread may use
// it. The main bundle (the one containing the running executable) is found once per
// process; tests may replace it (bundlePrincipalDuProcessus()) before anything asks for it.
//
// Property lists are read through libplist, at most 1 MiB each; a text value is handed
// out only when it is valid UTF-8.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/objet_du_processus.h"

namespace mirune {

class Bundle {
 public:
  // The bundle containing the running executable (Bundle.main). When the executable lies
  // at X.appex/Contents/MacOS/<name> (or X.app/...), the main bundle is X.appex, read
  // like any opened bundle. Otherwise, as for a tool built on its own, the main bundle is
  // the executable's folder with no description at all: no identifier, no values, no
  // resources, no groups (its path is "" if even the executable's path is unknown).
  // Never nullptr. Computed once, unless replaced (bundlePrincipalDuProcessus()).
  static std::shared_ptr<const Bundle> principal();

  // Bundle(url:): the bundle at an absolute path of an existing folder (trailing slashes
  // are dropped), or nullptr for a relative path or anything but a folder. A folder whose
  // Info.plist is missing, too large, not a property list or not a dictionary is still a
  // bundle, with no identifier and no values, as Foundation gives it.
  static std::shared_ptr<const Bundle> ouvrir(std::string chemin);

  // The bundle's folder (bundleURL).
  const std::string& chemin() const { return chemin_; }
  // CFBundleIdentifier, when it is a string.
  std::optional<std::string> identifiant() const;
  // The value of a top-level key of Info.plist when it is a string; nothing when the key
  // is absent or holds anything else (a number, a dictionary...).
  std::optional<std::string> valeurTexte(std::string_view cle) const;
  // URLForResource:withExtension:: Contents/Resources/<nom>.<extension> (just <nom> when
  // the extension is empty) when it is a regular file, symbolic links followed.
  std::optional<std::string> urlPourRessource(std::string_view nom,
                                              std::string_view extension) const;
  // The application groups the bundle is entitled to, in the order of its entitlements.
  const std::vector<std::string>& groupesDApplication() const { return groupes_; }

 private:
  explicit Bundle(std::string chemin);
  // The main bundle as the running executable's path gives it.
  static std::shared_ptr<const Bundle> deLExecutable();
  friend ObjetDuProcessus<const Bundle>& bundlePrincipalDuProcessus();

  std::string chemin_;
  std::map<std::string, std::string, std::less<>> textes_;  // Info.plist's string values
  std::vector<std::string> groupes_;
};

// The process-wide main bundle: the executable's own unless replaced (tests).
ObjetDuProcessus<const Bundle>& bundlePrincipalDuProcessus();

// The bundle folder of an executable at that absolute path: P when the path is
// P/Contents/MacOS/<name> and the last component of P is a name followed by ".appex" or
// ".app"; nothing otherwise.
std::optional<std::string> bundleDeLExecutable(std::string_view executable);

}  // namespace mirune
