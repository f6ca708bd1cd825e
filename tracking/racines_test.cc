/*
 * Tests for Racines that pin down the canonical form and the refusal of doubtful paths, the NFC
 * key, the constructor's handling of order and repeats, equality by keys, root lookup by length in
 * characters, the list of watched folders, and the reading of the roots JSON from bytes and from a
 * file. The pure functions are checked through tables of cases. The file tests use a fixture that
 * writes into a temporary folder of its own and checks links, folders, pipes, the size limit and
 * open descriptors.
 */
#include "tracking/racines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using Chemins = std::vector<std::string>;

// Spellings of the same name: "é" precomposed (U+00E9) and decomposed (e, U+0301).
const std::string compose = "\xC3\xA9";
// compose is two bytes and decompose three, yet each is one user-perceived character; the length
// and equality tests below rely on that difference.
const std::string decompose = "e\xCC\x81";

TEST(Canonique, AccepteLesCheminsCanoniquesEtRefuseLesDouteux) {
  struct Cas {
    std::string chemin;
    std::optional<std::string> canonique;
  };
  // One trailing "/" is removed but not two: "/a/b/" gives "/a/b", while "/a/b//" is refused
  // because removing one "/" still leaves an empty component.
  const std::vector<Cas> cas = {
      {"", std::nullopt},
      {"/", std::nullopt},
      {"relative/x", std::nullopt},
      {"/a", "/a"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a/b//", std::nullopt},
      {"//a", std::nullopt},
      {"//", std::nullopt},
      {"/a//b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a/b/..", std::nullopt},
      {"/a/b/.", std::nullopt},
      {"/./", std::nullopt},
      {"/a/.hidden", "/a/.hidden"},
      {"/a/...", "/a/..."},
      {"/a/..b", "/a/..b"},
      {std::string("/a/b\0c", 6), std::nullopt},
      {std::string("/a\0", 3), std::nullopt},
      // Longer than a word of eight bytes, a fault past the first word.
      {"/un/long/chemin/.cache/x", "/un/long/chemin/.cache/x"},
      {"/un/long/chemin/x/", "/un/long/chemin/x"},
      {"/un/long/chemin/./x", std::nullopt},
      {"/un/long/chemin/x/..", std::nullopt},
      {"/un/long/chemin//x", std::nullopt},
      {std::string("/un/long/chemin\0/x", 18), std::nullopt},
      {std::string("/un/long/chemin/x\0", 18), std::nullopt},
      {"/un/long/chemin/\x7F", "/un/long/chemin/\x7F"},
      // Kept as received: no normalisation of the text itself.
      {"/Caf" + decompose + "/", "/Caf" + decompose},
      {"/Caf" + compose, "/Caf" + compose},
      // A combining mark right after the "/" joins it in a single character.
      {"/\xCC\x81", std::nullopt},
      {"/\xCC\x81/", std::nullopt},  // its form would not be canonical itself
      {"/\xCC\x81"
       "a",
       "/\xCC\x81"
       "a"},
      // Ill-formed UTF-8 cannot be compared canonically.
      {"/a/\xFF", std::nullopt},
      {"/un/long/chemin/\xFF", std::nullopt},
      {"/un/long/\xFF"
       "chemin",
       std::nullopt},
      {"/un/long/chemin/Caf" + decompose, "/un/long/chemin/Caf" + decompose},
      {"/a/\xC3", std::nullopt},
      {"/a/\xC0\xAF"
       "b",
       std::nullopt},  // overlong "/"
  };
  // Each accepted form is also checked to be a fixed point: canonique of a canonical form returns
  // it unchanged.
  for (const Cas& c : cas) {
    EXPECT_EQ(Racines::canonique(c.chemin), c.canonique) << c.chemin;
    if (c.canonique) {
      EXPECT_EQ(Racines::canonique(*c.canonique), c.canonique) << c.chemin;
    }
    // The shortcut for a path that is its own key agrees with the full rule: it holds for
    // exactly the ASCII paths that the canonical form leaves as they are.
    bool ascii = true;
    // Any byte of 0x80 or above makes the path non-ASCII; for example, "/Caf" + compose contains
    // 0xC3.
    for (const char octet : c.chemin) ascii = ascii && static_cast<unsigned char>(octet) < 0x80;
    // "/a/b/" is ASCII but its canonical form drops the "/", so estSaPropreCle must be false for
    // it even though canonique accepts it.
    EXPECT_EQ(Racines::estSaPropreCle(c.chemin), ascii && c.canonique == c.chemin) << c.chemin;
  }
}

TEST(Canonique, LaCleEstLaFormeComposee) {
  // The key both composes the accent and drops the trailing "/".
  EXPECT_EQ(Racines::cle("/Caf" + decompose + "/x/"), "/Caf" + compose + "/x");
  EXPECT_EQ(Racines::cle("/Caf" + compose), "/Caf" + compose);
  EXPECT_EQ(Racines::cle("/a/../b"), std::nullopt);
}

TEST(Racines, GardeLaFormeCanoniqueDeChaqueEntreeDansLOrdre) {
  // "/r/" and "/r" both become "/r" and both are kept, so repeats survive; "r" is dropped for
  // being relative.
  EXPECT_EQ(Racines({"/r/", "r", "/r"}).chemins(), (Chemins{"/r", "/r"}));
  EXPECT_EQ(Racines({"/b", "/a//x", "/a", "/a/" + decompose}).chemins(),
            (Chemins{"/b", "/a", "/a/" + decompose}));
  EXPECT_TRUE(Racines({"", "/", "x"}).chemins().empty());
}

// Equality compares keys position by position, so spelling does not matter but order and count do;
// a list with no canonical string equals the empty one.
TEST(Racines, LEgaliteEstCanoniqueEtOrdonnee) {
  EXPECT_EQ(Racines({"/a", "/b"}), Racines({"/a/", "/b"}));
  EXPECT_EQ(Racines({"/" + compose}), Racines({"/" + decompose}));
  EXPECT_NE(Racines({"/a", "/b"}), Racines({"/b", "/a"}));
  EXPECT_NE(Racines({"/a"}), Racines({"/a", "/a"}));
  EXPECT_EQ(Racines(), Racines({"relative"}));
}

TEST(Racines, TrouveLaRacineLaPlusProfondeQuiContientUnChemin) {
  const Racines racines({"/r", "/r/inner"});
  struct Cas {
    std::string chemin;
    std::optional<std::string> racine;
  };
  // "/r/innerx" falls under "/r", not "/r/inner", because a root only contains paths that continue
  // after a "/"; "/r/../x" is refused even though its text begins with "/r/".
  const std::vector<Cas> cas = {
      {"/r/inner/f", "/r/inner"},
      {"/r/f", "/r"},
      {"/r", "/r"},
      {"/r/", "/r"},
      {"/rx/f", std::nullopt},
      {"/r/inner/", "/r/inner"},
      {"/r/innerx", "/r"},
      {"/", std::nullopt},
      {"r/f", std::nullopt},
      {"/r/../x", std::nullopt},
      {"/q", std::nullopt},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(racines.racine(c.chemin), c.racine) << c.chemin;
    EXPECT_EQ(racines.porte(c.chemin), c.racine.has_value()) << c.chemin;
  }
  // The list order does not decide between nested roots: the longer one wins.
  EXPECT_EQ(Racines({"/r/inner", "/r"}).racine("/r/inner/f"), "/r/inner");
}

TEST(Racines, ReconnaitLesGraphiesCanoniquementEquivalentes) {
  const std::string racineDecomposee = "/Users/u/Caf" + decompose;
  const Racines racines({racineDecomposee});
  EXPECT_EQ(racines.racine("/Users/u/Caf" + compose + "/f"), racineDecomposee);
  EXPECT_EQ(racines.racine("/Users/u/Caf" + compose), racineDecomposee);
  EXPECT_EQ(racines.racine("/Users/u/Caf" + decompose + "/f"), racineDecomposee);
  // "Cafe" is a byte prefix of the decomposed name but not the same name.
  EXPECT_EQ(Racines({"/Users/u/Cafe"}).racine("/Users/u/Caf" + decompose + "/f"), std::nullopt);
  EXPECT_EQ(Racines({"/Users/u/Caf" + compose}).racine("/Users/u/Cafe/f"), std::nullopt);
}

TEST(Racines, EntreRacinesDeMemeLongueurLaPremiereGagne) {
  // Two spellings of one folder are equally long in characters, not in bytes.
  const std::string a = "/r/" + decompose;
  const std::string b = "/r/" + compose;
  // a is six bytes and b five, but both are four characters long, so the one listed first is
  // returned as stored.
  EXPECT_EQ(Racines({a, b}).racine("/r/" + compose + "/f"), a);
  EXPECT_EQ(Racines({b, a}).racine("/r/" + decompose + "/f"), b);
  // A longer name in bytes is not a longer root: the nested root still wins.
  EXPECT_EQ(Racines({"/r/" + decompose + decompose, "/r/" + compose + compose + "/x"})
                .racine("/r/" + compose + compose + "/x/f"),
            "/r/" + compose + compose + "/x");
}

TEST(Racines, SurveilleUneFoisLesRacinesLaMaisonEtVolumes) {
  struct Cas {
    Chemins racines;
    std::optional<std::string> maison;
    Chemins surveilles;
  };
  // A relative home and "/" have no canonical form and are left out; "/Volumes/" as a root merges
  // with the appended "/Volumes"; a home that equals a root by key appears once, in the root's
  // spelling.
  const std::vector<Cas> cas = {
      {{}, "/Users/u", {"/Users/u", "/Volumes"}},
      {{"/Volumes/Disque", "/Users/u"}, "/Users/u", {"/Volumes/Disque", "/Users/u", "/Volumes"}},
      {{"/r"}, std::nullopt, {"/r", "/Volumes"}},
      {{"/r"}, "Users/u", {"/r", "/Volumes"}},
      {{"/r"}, "/", {"/r", "/Volumes"}},
      {{}, std::nullopt, {"/Volumes"}},
      {{"/r", "/r/", "/Volumes/"}, "/r", {"/r", "/Volumes"}},
      {{"/Users/Caf" + compose},
       "/Users/Caf" + decompose + "/",
       {"/Users/Caf" + compose, "/Volumes"}},
      {{}, "/Users/Caf" + decompose, {"/Users/Caf" + decompose, "/Volumes"}},
  };
  for (const Cas& c : cas) {
    const std::optional<std::string_view> maison =
        c.maison ? std::optional<std::string_view>(*c.maison) : std::nullopt;
    // When there is no home, the failure message shows "-".
    EXPECT_EQ(Racines(c.racines).surveilles(maison), c.surveilles) << c.maison.value_or("-");
  }
}

Racines lireTexte(std::string_view texte) {
  // Wraps text in a span so that the table cases below can call lire.
  return Racines::lire(std::span<const char>(texte.data(), texte.size()));
}

TEST(LireRacines, NeLitQuUnObjetDeRacinesBienForme) {
  struct Cas {
    std::string texte;
    Chemins racines;
  };
  const std::vector<Cas> cas = {
      {R"({"v":1,"racines":["/Users/u/Documents/Partage"]})", {"/Users/u/Documents/Partage"}},
      {R"({"racines":["/r","x","/s"],"v":1,"autre":{"n":[1,2]}})", {"/r", "/s"}},
      {R"( {"v":1,"racines":[]} )", {}},
      {"{\"v\":1,\"racines\":[\"\\/r\\/\",\"/a\\u0000b\"]}\r\n", {"/r"}},
      {"{\"v\":1,\"racines\":[\"/Caf\\u00e9\"]}", {"/Caf" + compose}},
      // Refused whole: version, types, missing members, repeated members.
      {R"({"v":2,"racines":["/r"]})", {}},
      {R"({"v":0,"racines":["/r"]})", {}},
      {R"({"racines":["/r"]})", {}},
      {R"({"v":1})", {}},
      {R"({"v":1,"racines":"/r"})", {}},
      {R"({"v":1,"racines":null})", {}},
      {R"({"v":null,"racines":["/r"]})", {}},
      {R"({"v":"1","racines":["/r"]})", {}},
      {R"({"v":true,"racines":["/r"]})", {}},
      {R"({"v":1.0,"racines":["/r"]})", {}},
      {R"({"v":1e0,"racines":["/r"]})", {}},
      {R"({"v":1,"racines":["/r",2]})", {}},
      {R"({"v":1,"racines":["/r",null]})", {}},
      {R"({"v":1,"racines":[["/r"]]})", {}},
      {R"({"v":1,"v":1,"racines":["/r"]})", {}},
      {R"({"v":1,"racines":["/r"],"racines":["/s"]})", {}},
      // Not one JSON object.
      {"", {}},
      {"   ", {}},
      {R"([{"v":1,"racines":["/r"]}])", {}},
      {R"({"v":1,"racines":["/r"]} {})", {}},
      {R"({"v":1,"racines":["/r"]}x)", {}},
      {R"({"v":1,"racines":["/r"])", {}},
      {"\xEF\xBB\xBF{\"v\":1,\"racines\":[\"/r\"]}", {}},  // byte-order mark
      {"{\"v\":1,\"racines\":[\"/r\xFF\"]}", {}},          // ill-formed UTF-8
      {std::string("{\"v\":1,\"racines\":[\"/r\"]}\0", 26), {}},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(lireTexte(c.texte).chemins(), c.racines) << c.texte;
  }
  // Absent content and an empty span both give empty roots.
  EXPECT_TRUE(Racines::lire(std::nullopt).chemins().empty());
  EXPECT_TRUE(Racines::lire(std::span<const char>()).chemins().empty());
}

TEST(LireRacines, RefuseUneImbricationProfondeSansPlanter) {
  // The deep nesting sits in an unknown member after a valid "racines", so the expectation shows
  // that the whole file is refused rather than the roots being kept.
  const std::string profond =
      R"({"v":1,"racines":["/r"],"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_TRUE(lireTexte(profond).chemins().empty());
}

// A roots file in a temporary folder of its own.
class FichierDeRacines : public ::testing::Test {
 protected:
  void ecrire(const std::string& chemin, const std::string& texte) {
    // ASSERT_TRUE inside this void helper returns only from the helper, so the calling test
    // continues after a failed write.
    ASSERT_TRUE(test::ecrireFichier(chemin, texte));
  }
  // A valid file of exactly `taille` bytes, padded with blanks inside the object.
  std::string valideDeTaille(std::size_t taille) {
    const std::string debut = R"({"v":1,"racines":["/r"])";
    // The prefix is 23 bytes, so taille must be at least 24; the blanks fill the gap between it
    // and the closing "}".
    std::string texte = debut + std::string(taille - debut.size() - 1, ' ') + "}";
    EXPECT_EQ(texte.size(), taille);
    return texte;
  }

  // Declared before chemin_ because members are initialised in declaration order, and chemin_'s
  // initialiser uses dossier_.
  test::DossierTemporaire dossier_;
  const std::string chemin_ = dossier_.sous("racines.json");
};

TEST_F(FichierDeRacines, LitUnFichierValide) {
  ecrire(chemin_, R"({"v":1,"racines":["/r","x","/s"],"note":"?"})");
  EXPECT_EQ(Racines::lireFichier(chemin_).chemins(), (Chemins{"/r", "/s"}));
}

TEST_F(FichierDeRacines, LitUnFichierDeLaTailleMaximaleExacte) {
  // With fichierMax exactly the read succeeds, while one byte more is refused in the next test.
  ecrire(chemin_, valideDeTaille(Racines::fichierMax));
  EXPECT_EQ(Racines::lireFichier(chemin_).chemins(), (Chemins{"/r"}));
}

TEST_F(FichierDeRacines, RefuseUnFichierTropGrandDUnOctet) {
  ecrire(chemin_, valideDeTaille(Racines::fichierMax + 1));
  EXPECT_TRUE(Racines::lireFichier(chemin_).chemins().empty());
}

TEST_F(FichierDeRacines, RefuseUnLienSymboliqueVersUnFichierValide) {
  const std::string cible = dossier_.sous("ailleurs.json");
  ecrire(cible, R"({"v":1,"racines":["/r"]})");
  ASSERT_EQ(::symlink(cible.c_str(), chemin_.c_str()), 0);
  // Reading the target directly succeeds, which shows that the refusal on the next line comes from
  // the link itself.
  EXPECT_EQ(Racines::lireFichier(cible).chemins(), (Chemins{"/r"}));
  EXPECT_TRUE(Racines::lireFichier(chemin_).chemins().empty());
}

TEST_F(FichierDeRacines, RefuseCeQuiNEstPasUnFichierOrdinaire) {
  // A folder at the roots file's path is refused like any non-regular file.
  ASSERT_EQ(::mkdir(chemin_.c_str(), 0700), 0);
  EXPECT_TRUE(Racines::lireFichier(chemin_).chemins().empty());
  // A pipe that nobody writes: opened without blocking, refused without reading.
  const std::string tube = dossier_.sous("tube");
  ASSERT_EQ(::mkfifo(tube.c_str(), 0600), 0);
  EXPECT_TRUE(Racines::lireFichier(tube).chemins().empty());
}

TEST_F(FichierDeRacines, AucuneRacinePourUnFichierAbsentVideOuInvalide) {
  EXPECT_TRUE(Racines::lireFichier(chemin_).chemins().empty());
  // An empty path gives empty roots.
  EXPECT_TRUE(Racines::lireFichier("").chemins().empty());
  ecrire(chemin_, "");
  EXPECT_TRUE(Racines::lireFichier(chemin_).chemins().empty());
  ecrire(chemin_, R"({"v":2,"racines":["/r"]})");
  EXPECT_TRUE(Racines::lireFichier(chemin_).chemins().empty());
  // Torn by a write under way: the object is cut short.
  ecrire(chemin_, R"({"v":1,"racines":["/r","/s)");
  EXPECT_TRUE(Racines::lireFichier(chemin_).chemins().empty());
}

TEST_F(FichierDeRacines, NeLaisseAucunDescripteurOuvert) {
  ecrire(chemin_, R"({"v":1,"racines":["/r"]})");
  const auto ouverts = [] {
    // The count comes from the entries of /proc/self/fd; the iterator's own descriptor is present
    // in both counts, so it cancels out.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto avant = ouverts();
  // Present, missing and oversized files are all read repeatedly, so a descriptor left open on any
  // of these paths would raise the count.
  for (int i = 0; i < 20; ++i) {
    Racines::lireFichier(chemin_);
    Racines::lireFichier(dossier_.sous("absent"));
  }
  ecrire(chemin_, valideDeTaille(Racines::fichierMax + 1));
  Racines::lireFichier(chemin_);
  EXPECT_EQ(ouverts(), avant);
}

}  // namespace
}  // namespace mirune
