// BundleDeTest: writes a bundle folder on disk for a test, the way a build would lay it
// out: Contents/Info.plist (an XML or binary property list, written with libplist),
// Contents/Entitlements.plist with the application groups, and files under
// Contents/Resources/. Only what was asked for is written: a bundle with no values and
// no groups has no property lists at all.
//
//   BundleDeTest("/tmp/x/Mirune.app/Contents/PlugIns/Finder.appex")
//       .identifiant("cloud.mirune.bureau.finder")
//       .version("1.2")
//       .groupes({"ABCDE12345.cloud.mirune.bureau"})
//       .ressource("pastille-a-jour-32.png", png)
//       .ecrire();
//
// Owned by one test thread. ecrire() fails the current test when it cannot write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirune::test {

class BundleDeTest {
 public:
  enum class Format { xml, binaire };

  // chemin: the bundle's absolute path, e.g. ".../Finder.appex"; created by ecrire().
  explicit BundleDeTest(std::string chemin);

  BundleDeTest& identifiant(std::string valeur);  // CFBundleIdentifier
  BundleDeTest& version(std::string valeur);      // CFBundleShortVersionString
  BundleDeTest& executable(std::string valeur);   // CFBundleExecutable
  // NSExtension: {NSExtensionPrincipalClass: valeur, NSExtensionPointIdentifier:
  // "com.apple.FinderSync"}.
  BundleDeTest& classePrincipale(std::string valeur);
  // Any other top-level value of Info.plist, a text or a non-negative integer.
  BundleDeTest& valeur(std::string cle, std::variant<std::string, std::int64_t> valeur);
  BundleDeTest& format(Format format);  // xml by default
  // These exact bytes as Info.plist instead of the values above (a damaged file).
  BundleDeTest& infoPlistBrut(std::string octets);
  // Entitlements: com.apple.security.application-groups.
  BundleDeTest& groupes(std::vector<std::string> groupes);
  // A file Contents/Resources/<nom> (nom may hold sub-folders).
  BundleDeTest& ressource(std::string nom, std::vector<std::uint8_t> octets);
  BundleDeTest& ressource(std::string nom, std::string_view texte);

  // Writes the bundle (its folder and Contents/ always) and gives its path.
  std::string ecrire() const;
  const std::string& chemin() const { return chemin_; }

 private:
  std::string chemin_;
  Format format_ = Format::xml;
  std::map<std::string, std::variant<std::string, std::int64_t>> valeurs_;
  std::optional<std::string> classePrincipale_;
  std::optional<std::string> infoBrut_;
  std::optional<std::vector<std::string>> groupes_;
  std::map<std::string, std::vector<std::uint8_t>> ressources_;
};

// Writes `bundle` as the extension's bundle: every badge image of the folder `pastilles`
// among its resources, and as Contents/MacOS/MiruneFinder a hard link to (or, across file
// systems, a copy of) the built extension `executable`. Gives the bundle's path.
std::string ecrireBundleDeLExtension(BundleDeTest& bundle, const std::string& pastilles,
                                     const std::string& executable);

}  // namespace mirune::test
