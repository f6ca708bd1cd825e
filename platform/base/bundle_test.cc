/*
 * Tests Bundle against folders written by BundleDeTest in XML and binary form. It also covers raw
 * Info.plist contents that must give no identifier, resources of each file type, the folder
 * derived from an executable path, and the main bundle both computed and replaced.
 */
#include "platform/base/bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Parameterized on the plist format, so each reading test runs once for XML and once for binary.
class BundleOuvert : public ::testing::TestWithParam<test::BundleDeTest::Format> {
 protected:
  test::DossierTemporaire dossier_;
};

TEST_P(BundleOuvert, LitSesValeursTexte) {
  // Mixes string values, one of them not ASCII, with an integer CFBundleVersion, to show that only
  // strings are kept.
  const std::string chemin = test::BundleDeTest(dossier_.sous("Finder.appex"))
                                 .format(GetParam())
                                 .identifiant("cloud.mirune.bureau.finder")
                                 .version("1.2 β")
                                 .executable("Finder")
                                 .classePrincipale("FinderSync")
                                 .valeur("CFBundleVersion", std::int64_t{42})
                                 .ecrire();
  const auto bundle = Bundle::ouvrir(chemin);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->chemin(), chemin);
  EXPECT_EQ(bundle->identifiant(), "cloud.mirune.bureau.finder");
  EXPECT_EQ(bundle->valeurTexte("CFBundleShortVersionString"), "1.2 β");
  EXPECT_EQ(bundle->valeurTexte("CFBundleExecutable"), "Finder");
  // Values that are not strings, and absent keys, give nothing.
  EXPECT_EQ(bundle->valeurTexte("CFBundleVersion"), std::nullopt);
  EXPECT_EQ(bundle->valeurTexte("NSExtension"), std::nullopt);
  EXPECT_EQ(bundle->valeurTexte("absente"), std::nullopt);
  EXPECT_THAT(bundle->groupesDApplication(), IsEmpty());
}

TEST_P(BundleOuvert, LitSesGroupesDApplication) {
  const std::string chemin = test::BundleDeTest(dossier_.sous("Finder.appex"))
                                 .format(GetParam())
                                 .groupes({"ABCDE12345.cloud.mirune.bureau", "autre"})
                                 .ecrire();
  const auto bundle = Bundle::ouvrir(chemin);
  ASSERT_NE(bundle, nullptr);
  // The order of the entitlements array is kept.
  EXPECT_THAT(bundle->groupesDApplication(),
              ElementsAre("ABCDE12345.cloud.mirune.bureau", "autre"));
  EXPECT_EQ(bundle->identifiant(), std::nullopt);  // no Info.plist at all
}

INSTANTIATE_TEST_SUITE_P(XmlEtBinaire, BundleOuvert,
                         ::testing::Values(test::BundleDeTest::Format::xml,
                                           test::BundleDeTest::Format::binaire));

// Wraps a body in a standard XML plist header, so each case varies only the body.
std::string plistXml(const std::string& corps) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         corps + "</plist>\n";
}

TEST(Bundle, UnInfoPlistAbsentOuInvalideDonneUnBundleSansIdentifiant) {
  test::DossierTemporaire dossier;
  // Each case reaches a different refusal: no file, an empty file, text that does not parse, a
  // root that is not a dictionary, an identifier that is not a string, invalid UTF-8 (a lone 0xff,
  // then an encoded surrogate), and a file over the 1 MiB limit.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cas = {
      {"absent", std::nullopt},
      {"vide", ""},
      {"pas un plist", "ceci n'est pas un plist"},
      {"tableau", plistXml("<array><string>cloud.mirune.bureau.finder</string></array>")},
      {"identifiant entier",
       plistXml("<dict><key>CFBundleIdentifier</key><integer>7</integer></dict>")},
      {"UTF-8 invalide",
       plistXml("<dict><key>CFBundleIdentifier</key><string>cloud.\xff.finder</string></dict>")},
      {"UTF-8 d'une surrogate",
       plistXml("<dict><key>CFBundleIdentifier</key><string>a\xed\xa0\x80</string></dict>")},
      {"trop grand",
       plistXml("<dict><key>CFBundleIdentifier</key><string>a</string><key>x</key><string>" +
                std::string(1024 * 1024, 'x') + "</string></dict>")},
  };
  int numero = 0;
  for (const auto& [nom, contenu] : cas) {
    SCOPED_TRACE(nom);
    // A separate bundle folder for each case, so one case's Info.plist never carries into the
    // next.
    test::BundleDeTest ecrivain(dossier.sous("B" + std::to_string(++numero) + ".appex"));
    // No Info.plist is written for the "absent" case.
    if (contenu) ecrivain.infoPlistBrut(*contenu);
    const auto bundle = Bundle::ouvrir(ecrivain.ecrire());
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->identifiant(), std::nullopt);
  }
}

TEST(Bundle, LUtf8ValideEstRenduTelQuel) {
  test::DossierTemporaire dossier;
  const std::string chemin =
      test::BundleDeTest(dossier.sous("B.appex"))
          .infoPlistBrut(plistXml("<dict><key>CFBundleShortVersionString</key>"
                                  "<string>\xc3\xa9t\xc3\xa9 \xf0\x9f\x8c\x9e</string></dict>"))
          .ecrire();
  const auto bundle = Bundle::ouvrir(chemin);
  ASSERT_NE(bundle, nullptr);
  // Multi-byte sequences of up to four bytes come back byte for byte.
  EXPECT_EQ(bundle->valeurTexte("CFBundleShortVersionString"), "été 🌞");
}

TEST(Bundle, SOuvreSeulementSurUnDossierExistantDonneParUnCheminAbsolu) {
  test::DossierTemporaire dossier;
  const std::string chemin = test::BundleDeTest(dossier.sous("A.app")).identifiant("x").ecrire();
  ASSERT_TRUE(test::ecrireFichier(dossier.sous("fichier"), "x"));

  // Refused: a missing path, a regular file, a relative path and an empty one.
  EXPECT_EQ(Bundle::ouvrir(dossier.sous("absent.app")), nullptr);
  EXPECT_EQ(Bundle::ouvrir(dossier.sous("fichier")), nullptr);
  EXPECT_EQ(Bundle::ouvrir("A.app"), nullptr);
  EXPECT_EQ(Bundle::ouvrir(""), nullptr);
  // Trailing slashes are dropped, so the stored path equals the one written.
  const auto avecBarre = Bundle::ouvrir(chemin + "//");
  ASSERT_NE(avecBarre, nullptr);
  EXPECT_EQ(avecBarre->chemin(), chemin);
  EXPECT_EQ(avecBarre->identifiant(), "x");
}

TEST(Bundle, TrouveSesRessourcesOrdinaires) {
  test::DossierTemporaire dossier;
  const std::string chemin = test::BundleDeTest(dossier.sous("Finder.appex"))
                                 .ressource("pastille-a-jour-32.png", "png")
                                 .ressource("LISEZMOI", "texte")
                                 .ressource("dossier.png/dedans", "x")
                                 .ecrire();
  const std::string ressources = chemin + "/Contents/Resources/";
  // A FIFO named like a resource, to show that only regular files are returned.
  ASSERT_EQ(::mkfifo((ressources + "tube.png").c_str(), 0600), 0);
  // A working link is followed to its regular file, while a dangling one fails the stat.
  ASSERT_EQ(::symlink("pastille-a-jour-32.png", (ressources + "lien.png").c_str()), 0);
  ASSERT_EQ(::symlink("absent.png", (ressources + "casse.png").c_str()), 0);
  const auto bundle = Bundle::ouvrir(chemin);
  ASSERT_NE(bundle, nullptr);

  EXPECT_EQ(bundle->urlPourRessource("pastille-a-jour-32", "png"),
            ressources + "pastille-a-jour-32.png");
  EXPECT_EQ(bundle->urlPourRessource("LISEZMOI", ""), ressources + "LISEZMOI");
  EXPECT_EQ(bundle->urlPourRessource("lien", "png"), ressources + "lien.png");
  EXPECT_EQ(bundle->urlPourRessource("pastille-a-jour-64", "png"), std::nullopt);  // missing
  // The extension is matched exactly as given, so "PNG" finds nothing.
  EXPECT_EQ(bundle->urlPourRessource("pastille-a-jour-32", "PNG"), std::nullopt);
  EXPECT_EQ(bundle->urlPourRessource("dossier", "png"), std::nullopt);  // a folder
  EXPECT_EQ(bundle->urlPourRessource("tube", "png"), std::nullopt);     // a pipe
  EXPECT_EQ(bundle->urlPourRessource("casse", "png"), std::nullopt);    // a dangling link
  EXPECT_EQ(bundle->urlPourRessource("", "png"), std::nullopt);
  // 24 bytes: the 22-byte file name, a NUL and an x. The NUL is refused before the stat, so the
  // name is not cut short to the existing file.
  EXPECT_EQ(bundle->urlPourRessource(std::string("pastille-a-jour-32.png\0x", 24), ""),
            std::nullopt);
}

TEST(Bundle, LeDossierDUnExecutable) {
  // Only the exact P/Contents/MacOS/<name> layout, with P a named .app or .appex folder, gives P.
  // The cases vary case, depth, extension and relativity.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cas = {
      {"/Applications/Mirune.app/Contents/PlugIns/Finder.appex/Contents/MacOS/Finder",
       "/Applications/Mirune.app/Contents/PlugIns/Finder.appex"},
      {"/Applications/Mirune.app/Contents/MacOS/Mirune", "/Applications/Mirune.app"},
      {"/Mirune.app/Contents/MacOS/Mirune", "/Mirune.app"},
      {"/usr/bin/mirune", std::nullopt},
      {"/opt/Finder.appex/Contents/MacOS/", std::nullopt},             // no name
      {"/opt/Finder.appex/Contents/MacOS/sous/Finder", std::nullopt},  // too deep
      {"/opt/Finder.appex/Contents/Finder", std::nullopt},
      {"/opt/Finder.appex/contents/MacOS/Finder", std::nullopt},
      {"/opt/Finder.bundle/Contents/MacOS/Finder", std::nullopt},
      {"/opt/Finder.APP/Contents/MacOS/Finder", std::nullopt},
      {"/opt/.app/Contents/MacOS/Finder", std::nullopt},  // no name before ".app"
      {"/Contents/MacOS/Finder", std::nullopt},
      {"Finder.appex/Contents/MacOS/Finder", std::nullopt},  // relative
      {"", std::nullopt},
  };
  for (const auto& [executable, attendu] : cas) {
    EXPECT_EQ(bundleDeLExecutable(executable), attendu) << executable;
  }
}

TEST(Bundle, LePrincipalDUnProgrammeHorsBundleEstSonDossierSansDescription) {
  // Even with nullptr as the replacement, principal() still returns a bundle, here the test
  // executable's folder.
  const ObjetDuProcessus<const Bundle>::Remplacement production(bundlePrincipalDuProcessus(),
                                                                nullptr);
  const auto principal = Bundle::principal();
  ASSERT_NE(principal, nullptr);
  char executable[4096] = {};
  // Reads the test's own executable path, the one deLExecutable starts from, to compare against.
  ASSERT_GT(::readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
  const std::string chemin(executable);
  // The test binary is not in a .app layout, so its folder is expected.
  EXPECT_EQ(principal->chemin(), chemin.substr(0, chemin.rfind('/')));
  EXPECT_EQ(principal->identifiant(), std::nullopt);
  EXPECT_EQ(principal->valeurTexte("CFBundleShortVersionString"), std::nullopt);
  // The executable sits in that folder, yet no resource is found, since resources are looked up
  // only under Contents/Resources.
  EXPECT_EQ(principal->urlPourRessource(chemin.substr(chemin.rfind('/') + 1), ""), std::nullopt);
  EXPECT_THAT(principal->groupesDApplication(), IsEmpty());
  EXPECT_EQ(Bundle::principal(), principal);  // found once
}

TEST(Bundle, LePrincipalSeRemplacePuisRevient) {
  test::DossierTemporaire dossier;
  // Kept, to check that it comes back once the replacement goes out of scope.
  const auto production = Bundle::principal();
  const auto remplacant = Bundle::ouvrir(test::BundleDeTest(dossier.sous("Finder.appex"))
                                             .identifiant("cloud.mirune.bureau.finder")
                                             .ecrire());
  ASSERT_NE(remplacant, nullptr);

  {
    const ObjetDuProcessus<const Bundle>::Remplacement remplacement(bundlePrincipalDuProcessus(),
                                                                    remplacant);
    EXPECT_EQ(Bundle::principal(), remplacant);
    EXPECT_EQ(Bundle::principal()->identifiant(), "cloud.mirune.bureau.finder");
  }
  // The earlier bundle is back once the Remplacement has gone out of scope.
  EXPECT_EQ(Bundle::principal(), production);
}

}  // namespace
}  // namespace mirune
