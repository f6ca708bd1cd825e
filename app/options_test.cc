/*
 * Checks the command-line reader and the preparation helpers. Argument lists go through
 * lireOptions, and the resulting Options or Refus is compared whole with the expected value. The
 * preparer functions run inside temporary folders, so each test makes its own files and no test
 * depends on another.
 */
#include "app/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/conteneur.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

// Takes a vector so that each case can be written as a braced list of literals; the views point at
// literals that outlive the call.
std::variant<Options, Refus> lire(std::vector<std::string_view> arguments) {
  return lireOptions(arguments);
}

// Keeps only the permission bits of the path itself, since lstat does not follow a link; a missing
// path reads as 0.
mode_t modeDe(const std::string& chemin) {
  struct stat etat {};
  return ::lstat(chemin.c_str(), &etat) == 0 ? etat.st_mode & 07777 : 0;
}

// The --racine values keep their order even with other options between them. The relative "b" is
// accepted here because no file-system check happens before preparerRacines.
TEST(Options, LignesAdmises) {
  Options attendues;
  attendues.racines = {"/a", "b"};
  attendues.conteneur = "/c";
  attendues.enCours = 0.25;
  EXPECT_EQ(std::get<Options>(lire(
                {"--racine", "/a", "--conteneur", "/c", "--racine", "b", "--en-cours", "0.25"})),
            attendues);

  Options groupe;
  groupe.groupe = "X.g";
  EXPECT_EQ(std::get<Options>(lire({"--groupe", "X.g"})), groupe);
  EXPECT_TRUE(std::get<Options>(lire({"--aide"})).aide);
  EXPECT_TRUE(std::get<Options>(lire({"--help"})).aide);
  EXPECT_TRUE(std::get<Options>(lire({"-h"})).aide);
  EXPECT_TRUE(std::get<Options>(lire({"--version"})).version);
  // An empty line is not an error: every field keeps its default.
  EXPECT_EQ(std::get<Options>(lire({})), Options{});
}

TEST(Options, LignesRefusees) {
  struct Cas {
    std::vector<std::string_view> arguments;
    const char* phrase;
  };
  // "1e3" is 1000, inside the range, yet it is refused, so only plain decimal notation is read.
  // "0" breaks the greater-than-zero rule and "3601" the 3600 limit.
  const Cas cas[] = {
      {{"--racine"}, "l'option --racine attend une valeur"},
      {{"racine"}, "option inconnue : « racine »"},
      {{"--racine", "/a", "-x"}, "option inconnue : « -x »"},
      {{"--racine", ""}, "--racine attend un dossier"},
      {{"--groupe", "a", "--groupe", "b"}, "l'option --groupe est donnée deux fois"},
      {{"--conteneur", "/a", "--conteneur", "/b"}, "l'option --conteneur est donnée deux fois"},
      {{"--groupe", "a", "--conteneur", "/b"}, "--groupe et --conteneur ne vont pas ensemble"},
      {{"--en-cours", "0"}, nullptr},
      {{"--en-cours", "-1"}, nullptr},
      {{"--en-cours", "3601"}, nullptr},
      {{"--en-cours", "1e3"}, nullptr},
      {{"--en-cours", "2s"}, nullptr},
      {{"--en-cours", "nan"}, nullptr},
      {{"--en-cours", ""}, nullptr},
  };
  for (const Cas& c : cas) {
    const auto lues = lire(c.arguments);
    ASSERT_TRUE(std::holds_alternative<Refus>(lues)) << c.arguments.back();
    if (c.phrase != nullptr) {
      EXPECT_EQ(std::get<Refus>(lues).phrase, c.phrase);
    } else {
      // For --en-cours only the start of the sentence is checked.
      EXPECT_TRUE(std::get<Refus>(lues).phrase.starts_with("--en-cours attend un nombre"));
    }
  }
}

// --syncthing alone sets both the flag and the path. Adding --etats syncthing gives the same
// Options and is not counted as the same option twice. "--etats fichiers" yields the default
// Options.
TEST(Options, EtatsDeSyncthing) {
  Options syncthing;
  syncthing.syncthing = true;
  EXPECT_EQ(std::get<Options>(lire({"--etats", "syncthing"})), syncthing);
  syncthing.configurationSyncthing = "/h/config.xml";
  EXPECT_EQ(std::get<Options>(lire({"--syncthing", "/h/config.xml"})), syncthing);
  EXPECT_EQ(std::get<Options>(lire({"--etats", "syncthing", "--syncthing", "/h/config.xml"})),
            syncthing);
  EXPECT_EQ(std::get<Options>(lire({"--etats", "fichiers"})), Options{});

  struct Cas {
    std::vector<std::string_view> arguments;
    const char* phrase;
  };
  // "--etats fichiers" given twice is refused even with the same value, so duplicates are counted
  // per option, not per value.
  const Cas cas[] = {
      {{"--etats", "git"}, "--etats attend « fichiers » ou « syncthing », pas « git »"},
      {{"--etats", "fichiers", "--etats", "fichiers"}, "l'option --etats est donnée deux fois"},
      {{"--syncthing", ""}, "--syncthing attend la configuration de Syncthing"},
      {{"--etats", "fichiers", "--syncthing", "/c"}, "--syncthing ne va pas avec --etats fichiers"},
      {{"--etats", "syncthing", "--racine", "/r"},
       "--racine ne va pas avec les états de Syncthing : ses dossiers et leurs états sont ceux "
       "de Syncthing"},
      {{"--syncthing", "/c", "--en-cours", "2"},
       "--en-cours ne va pas avec les états de Syncthing : ses dossiers et leurs états sont ceux "
       "de Syncthing"},
  };
  for (const Cas& c : cas) {
    const auto lues = lire(c.arguments);
    ASSERT_TRUE(std::holds_alternative<Refus>(lues)) << c.phrase;
    EXPECT_EQ(std::get<Refus>(lues).phrase, c.phrase);
  }
}

TEST(Options, GroupeParDefaut) {
  EXPECT_EQ(groupeParDefaut(std::nullopt), "M1RUNE4F7Q.cloud.mirune.bureau");
  EXPECT_EQ(groupeParDefaut("cloud.mirune.bureau"), "M1RUNE4F7Q.cloud.mirune.bureau");
  EXPECT_EQ(groupeParDefaut("cloud.mirune.bureau.mise-au-point"),
            "M1RUNE4F7Q.cloud.mirune.bureau.mise-au-point");
}

// The link, the trailing slash and the ".." step all resolve to one real folder. All three entries
// are kept, so duplicate roots are not merged here.
TEST(Options, RacinesPriseParLeurCheminReel) {
  test::DossierTemporaire dossier;
  test::ecrireFichier(dossier.sous("vrai/f"), "x");
  ASSERT_EQ(::symlink(dossier.sous("vrai").c_str(), dossier.sous("lien").c_str()), 0);

  const auto racines =
      preparerRacines({dossier.sous("lien"), dossier.sous("vrai/"), dossier.sous("vrai/../vrai")});
  ASSERT_TRUE(std::holds_alternative<Racines>(racines)) << std::get<Refus>(racines).phrase;
  EXPECT_EQ(std::get<Racines>(racines).chemins(),
            std::vector<std::string>(3, dossier.sous("vrai")));

  // A missing path, a regular file and "/" are each refused with the path quoted in « ».
  for (const std::string& mauvaise :
       {dossier.sous("absente"), dossier.sous("vrai/f"), std::string("/")}) {
    const auto refus = preparerRacines({mauvaise});
    ASSERT_TRUE(std::holds_alternative<Refus>(refus)) << mauvaise;
    EXPECT_NE(std::get<Refus>(refus).phrase.find("« " + mauvaise + " »"), std::string::npos);
  }
}

TEST(Options, ConteneurExplicite) {
  test::DossierTemporaire dossier;
  // The umask is set only around the call and then restored, so the mode checked below does not
  // depend on the test process's own mask.
  const mode_t masque = ::umask(022);
  const auto cree = preparerConteneurExplicite(dossier.sous("nouveau"));
  ::umask(masque);
  ASSERT_TRUE(std::holds_alternative<std::string>(cree));
  EXPECT_EQ(std::get<std::string>(cree), dossier.sous("nouveau"));
  EXPECT_EQ(modeDe(dossier.sous("nouveau")), 0700u);

  // An existing folder is used as it is.
  ASSERT_EQ(::mkdir(dossier.sous("existant").c_str(), 0750), 0);
  ::chmod(dossier.sous("existant").c_str(), 0750);
  EXPECT_EQ(std::get<std::string>(preparerConteneurExplicite(dossier.sous("existant"))),
            dossier.sous("existant"));
  EXPECT_EQ(modeDe(dossier.sous("existant")), 0750u);

  // Not a folder, a link to one, or a folder that cannot be made.
  test::ecrireFichier(dossier.sous("fichier"), "x");
  ASSERT_EQ(::symlink(dossier.sous("existant").c_str(), dossier.sous("lien").c_str()), 0);
  // "absent/sous" fails because its parent is missing: the explicit container is made without its
  // intermediate folders.
  for (const char* nom : {"fichier", "lien", "absent/sous"}) {
    const auto refus = preparerConteneurExplicite(dossier.sous(nom));
    ASSERT_TRUE(std::holds_alternative<Refus>(refus)) << nom;
  }
  EXPECT_EQ(std::get<Refus>(preparerConteneurExplicite(dossier.sous("lien"))).phrase,
            "conteneur « " + dossier.sous("lien") + " » : ce n'est pas un dossier");
}

// The application makes its group's container itself, without the extension's
// entitlement rule, in the same place and with the same mode.
TEST(Options, ConteneurDuGroupeSousLeDossierPersonnel) {
  test::DossierTemporaire maison;
  // The home folder is passed in, so the user's real home is never touched.
  const std::optional<std::string> conteneur =
      preparerConteneur(maison.chemin(), "M1RUNE4F7Q.cloud.mirune.bureau");
  ASSERT_TRUE(conteneur);
  EXPECT_EQ(*conteneur,
            maison.sous(".local/share/group-containers/M1RUNE4F7Q.cloud.mirune.bureau"));
  EXPECT_EQ(modeDe(*conteneur), 0700u);
  // A group containing ".." and a relative home folder both give an empty result.
  EXPECT_FALSE(preparerConteneur(maison.chemin(), "../x"));
  EXPECT_FALSE(preparerConteneur("relatif", "g"));
}

}  // namespace
}  // namespace mirune
