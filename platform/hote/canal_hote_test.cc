/*
 * Checks the channel's protocol against exact expected lines, covering both what is written and
 * what is read back. It also checks that refusals give exact reasons and that the line cutter cuts
 * the same way whatever the chunking. Each table case is run two ways: written and compared to its
 * literal line, then read back and compared to the value. A reader left in place after a refusal
 * must still read the next line. A "/" is written escaped as "\/", and a string that is not valid
 * UTF-8 is written as lowercase hex under "octets", two digits per byte (so "/" becomes 2f).
 */
#include "platform/hote/canal_hote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirune {
namespace {

using Selection = std::vector<std::string>;

// Optional context fields are written only when present, after the kind's own fields with
// "selection" before "cible". An empty selection is still written as []. A genre outside
// FIMenuKind's values, such as -5, goes through unchanged.
TEST(CanalHote, LesAppelsSEcriventEtSeRelisent) {
  const struct {
    AppelDeLHote appel;
    const char* ligne;
  } cas[] = {
      {AppelObserver{"/a/b"}, R"({"appel":"observer","chemin":"\/a\/b"})"},
      {AppelNePlusObserver{"/a"}, R"({"appel":"ne-plus-observer","chemin":"\/a"})"},
      {AppelPastille{"/é \"q\"\n\\"}, R"({"appel":"pastille","chemin":"\/é \"q\"\n\\"})"},
      {AppelMenu{0, {Selection{"/a", "/b"}, std::nullopt}},
       R"({"appel":"menu","genre":0,"selection":["\/a","\/b"]})"},
      {AppelMenu{1, {std::nullopt, "/d"}}, R"({"appel":"menu","genre":1,"cible":"\/d"})"},
      {AppelMenu{-5, {Selection{}, std::nullopt}}, R"({"appel":"menu","genre":-5,"selection":[]})"},
      {AppelChoisir{2, {Selection{"/a"}, "/d"}},
       R"({"appel":"choisir","article":2,"selection":["\/a"],"cible":"\/d"})"},
      // A name that is not UTF-8 (Latin-1 here) travels as its bytes.
      {AppelPastille{"/d/caf\xE9"}, R"({"appel":"pastille","chemin":{"octets":"2f642f636166e9"}})"},
      {AppelNePlusObserver{"/\xFF\x80"},
       R"({"appel":"ne-plus-observer","chemin":{"octets":"2fff80"}})"},
      {AppelMenu{0, {Selection{"/a", "/\xC3(", "/\xED\xA0\x80"}, "/\xC3"}},
       R"({"appel":"menu","genre":0,"selection":["\/a",{"octets":"2fc328"},{"octets":"2feda080"}],)"
       R"("cible":{"octets":"2fc3"}})"},
  };
  // One reader serves every case, so its parser is also reused from one line to the next.
  LecteurDuCanal lecteur;
  for (const auto& c : cas) {
    // The writer's output must match byte for byte, including key order and escapes.
    EXPECT_EQ(ecrireAppel(c.appel), c.ligne);
    const auto lu = lecteur.lireAppel(c.ligne);
    ASSERT_TRUE(std::holds_alternative<AppelDeLHote>(lu))
        << c.ligne << ": " << std::get<LigneIllisible>(lu).raison;
    EXPECT_EQ(std::get<AppelDeLHote>(lu), c.appel) << c.ligne;
  }
}

// An unknown key is skipped along with any nested value. A null for an optional key reads the same
// as leaving it out, so the result equals an AppelMenu with an empty Contexte.
TEST(CanalHote, LesClesInconnuesEtLesNullsSontIgnores) {
  LecteurDuCanal lecteur;
  const auto lu = lecteur.lireAppel(
      R"({"x":[1,{"y":null}],"appel":"menu","genre":2,"cible":null,"selection":null})");
  ASSERT_TRUE(std::holds_alternative<AppelDeLHote>(lu));
  EXPECT_EQ(std::get<AppelDeLHote>(lu), AppelDeLHote(AppelMenu{2, {}}));
}

// Each refusal has an exact reason. These show what is checked before what: JSON validity, then
// object shape, then duplicate keys, then the presence and type of "appel", then the kind, then
// each field. A null for a required key is reported as absent.
TEST(CanalHote, LesLignesDAppelIllisibles) {
  const struct {
    std::string ligne;
    const char* raison;
  } cas[] = {
      {"", "JSON illisible"},
      {"observer /a", "JSON illisible"},
      {R"({"appel":"observer","chemin":"/a"} x)", "JSON illisible"},
      {"{\"appel\":\"observer\",\"chemin\":\"\xC3\"}", "JSON illisible"},
      {R"(["appel"])", "objet JSON attendu"},
      {R"({"appel":"observer","appel":"pastille","chemin":"/a"})", "clé en double"},
      {R"({"chemin":"/a"})", "clé absente : « appel »"},
      {R"({"appel":7})", "valeur de type inattendu pour « appel »"},
      {R"({"appel":"effacer","chemin":"/a"})", "appel inconnu « effacer »"},
      {R"({"appel":"pastille"})", "clé absente : « chemin »"},
      {R"({"appel":"pastille","chemin":null})", "clé absente : « chemin »"},
      {R"({"appel":"pastille","chemin":["/a"]})", "valeur de type inattendu pour « chemin »"},
      {R"({"appel":"pastille","chemin":"/a\u0000b"})", "caractère nul dans « chemin »"},
      {R"({"appel":"menu"})", "clé absente : « genre »"},
      {R"({"appel":"menu","genre":"0"})", "entier attendu pour « genre »"},
      {R"({"appel":"menu","genre":1.0})", "entier attendu pour « genre »"},
      {R"({"appel":"menu","genre":2147483648})", "valeur hors limites pour « genre »"},
      {R"({"appel":"menu","genre":0,"selection":"/a"})",
       "valeur de type inattendu pour « selection »"},
      {R"({"appel":"menu","genre":0,"selection":["/a",1]})",
       "valeur de type inattendu pour « selection »"},
      {R"({"appel":"menu","genre":0,"cible":2})", "valeur de type inattendu pour « cible »"},
      {R"({"appel":"choisir"})", "clé absente : « article »"},
      {R"({"appel":"choisir","article":-1})", "entier positif ou nul attendu pour « article »"},
      {R"({"appel":"choisir","article":0})", "les articles se comptent à partir de 1"},
      {R"({"appel":"pastille","chemin":{"octets":"2f6"}})", "octets illisibles pour « chemin »"},
      {R"({"appel":"pastille","chemin":{"octets":"2g"}})", "octets illisibles pour « chemin »"},
      {R"({"appel":"pastille","chemin":{"octets":2}})", "octets illisibles pour « chemin »"},
      {R"({"appel":"pastille","chemin":{}})", "octets illisibles pour « chemin »"},
      {R"({"appel":"pastille","chemin":{"octets":"2f","x":1}})",
       "octets illisibles pour « chemin »"},
      {R"({"appel":"pastille","chemin":{"octets":"2f00"}})", "caractère nul dans « chemin »"},
  };
  // Every case is read by the same reader, one after another, so a refusal must leave the parser
  // usable for the next line.
  LecteurDuCanal lecteur;
  for (const auto& c : cas) {
    const auto lu = lecteur.lireAppel(c.ligne);
    ASSERT_TRUE(std::holds_alternative<LigneIllisible>(lu)) << c.ligne;
    EXPECT_EQ(std::get<LigneIllisible>(lu).raison, c.raison) << c.ligne;
  }
  // The parser is reusable after a refusal.
  EXPECT_TRUE(std::holds_alternative<AppelDeLHote>(
      lecteur.lireAppel(R"({"appel":"observer","chemin":"/a"})")));
}

// A set of folders comes out sorted, and an empty set is written as []. Bitmap sizes are written
// as integers and point sizes as numbers that may be fractional (0.5). An error tied to no line
// (ligne 0) omits "ligne". A menu with no articles is written as null, which differs from an empty
// list written as [].
TEST(CanalHote, LesEffetsSEcriventEtSeRelisent) {
  const std::vector<ArticleDeMenu> articles = {{"Copier le lien de partage", "copierLeLien:", ""},
                                               {"Envoyer avec Mirune…", "envoyerAvecMirune:", "e"}};
  const struct {
    EffetDeLExtension effet;
    const char* ligne;
  } cas[] = {
      {EffetPret{"FinderSync", 4242}, R"({"effet":"pret","classe":"FinderSync","pid":4242})"},
      {EffetDossiers{{"/Volumes", "/home/u"}},
       R"({"effet":"dossiers","dossiers":["\/Volumes","\/home\/u"]})"},
      {EffetDossiers{}, R"({"effet":"dossiers","dossiers":[]})"},
      {EffetImage{"a-vous", "À choisir", {320, 320}, {{32, 32, {320, 320}}, {640, 64, {320, 0.5}}}},
       R"({"effet":"image","identifiant":"a-vous","libelle":"À choisir","taille":[320,320],)"
       R"("representations":[{"pixels":[32,32],"points":[320,320]},)"
       R"({"pixels":[640,64],"points":[320,0.5]}]})"},
      {EffetPastille{"", "/r/a"}, R"({"effet":"pastille","identifiant":"","chemin":"\/r\/a"})"},
      {EffetPastille{"", "/r/\xE9"},
       R"({"effet":"pastille","identifiant":"","chemin":{"octets":"2f722fe9"}})"},
      {EffetMenu{}, R"({"effet":"menu","articles":null})"},
      {EffetMenu{articles},
       R"({"effet":"menu","articles":[{"titre":"Copier le lien de partage",)"
       R"("action":"copierLeLien:","touche":""},{"titre":"Envoyer avec Mirune…",)"
       R"("action":"envoyerAvecMirune:","touche":"e"}]})"},
      {EffetMenu{std::vector<ArticleDeMenu>{}}, R"({"effet":"menu","articles":[]})"},
      {EffetChoisi{1, "copierLeLien:"},
       R"({"effet":"choisi","article":1,"action":"copierLeLien:"})"},
      {EffetJournal{{Niveau::erreur, "cloud.mirune.bureau.finder", "finder", "ligne\ncoupée"}},
       R"({"effet":"journal","niveau":"erreur","sous-systeme":"cloud.mirune.bureau.finder",)"
       R"("categorie":"finder","phrase":"ligne\ncoupée"})"},
      {EffetErreur{0, "non"}, R"({"effet":"erreur","raison":"non"})"},
      {EffetErreur{12, "non"}, R"({"effet":"erreur","ligne":12,"raison":"non"})"},
  };

  LecteurDuCanal lecteur;
  for (const auto& c : cas) {
    EXPECT_EQ(ecrireEffet(c.effet), c.ligne);
    const auto lu = lecteur.lireEffet(c.ligne);
    ASSERT_TRUE(std::holds_alternative<EffetDeLExtension>(lu))
        << c.ligne << ": " << std::get<LigneIllisible>(lu).raison;
    EXPECT_EQ(std::get<EffetDeLExtension>(lu), c.effet) << c.ligne;
  }
}

// Each line fails one rule: a missing required key (pid, dossiers, pixels), a wrong shape (a
// one-number size, an object for articles), a fractional or negative pixel count, an unknown level
// or kind, or a call line read as an effect. Only the fact of refusal is checked here, not its
// reason.
TEST(CanalHote, LesLignesDEffetIllisibles) {
  for (
      const char* ligne : {
          R"({"effet":"pret","classe":"F"})",
          R"({"effet":"dossiers"})",
          R"({"effet":"dossiers","dossiers":"/a"})",
          R"({"effet":"image","identifiant":"a","libelle":"b","taille":[1],"representations":[]})",
          R"({"effet":"image","identifiant":"a","libelle":"b","taille":[1,1],"representations":[{"pixels":[1.5,1],"points":[1,1]}]})",
          R"({"effet":"image","identifiant":"a","libelle":"b","taille":[1,1],"representations":[{"pixels":[-1,1],"points":[1,1]}]})",
          R"({"effet":"image","identifiant":"a","libelle":"b","taille":[1,1],"representations":[{"points":[1,1]}]})",
          R"({"effet":"menu","articles":[{"titre":"x"}]})",
          R"({"effet":"menu","articles":{}})",
          R"({"effet":"journal","niveau":"info","sous-systeme":"s","categorie":"c","phrase":"p"})",
          R"({"effet":"erreur","ligne":-1,"raison":"r"})",
          R"({"effet":"inconnu"})",
          R"({"appel":"observer","chemin":"/a"})",
      }) {
    // A fresh reader for each line keeps any one refusal from touching the next case.
    LecteurDuCanal lecteur;
    EXPECT_TRUE(std::holds_alternative<LigneIllisible>(lecteur.lireEffet(ligne))) << ligne;
  }
}

// The described menu keeps each item's title, selector and key equivalent. A null menu gives no
// article list at all, not an empty one.
TEST(CanalHote, LesEffetsDImageEtDeMenuDecriventLesObjets) {
  NSMenu menu("");
  menu.addItem(NSMenuItem("Copier le lien de partage", "copierLeLien:", ""));
  const EffetMenu decrit = effetDeMenu(&menu);
  ASSERT_TRUE(decrit.articles);
  EXPECT_EQ(*decrit.articles,
            (std::vector<ArticleDeMenu>{{"Copier le lien de partage", "copierLeLien:", ""}}));
  EXPECT_EQ(effetDeMenu(nullptr).articles, std::nullopt);

  // An image with no bitmaps still reports its size and label, with an empty representation list.
  const NSImage vide(NSSize{320, 320});
  const EffetImage image = effetDImage(vide, "À jour", "a-jour");
  EXPECT_EQ(image.taille, (NSSize{320, 320}));
  EXPECT_TRUE(image.representations.empty());
  EXPECT_EQ(image.libelle, "À jour");
}

// The lines cut out of `flux` given in pieces of `morceau` bytes, "!" for an overlong one.
std::vector<std::string> decouper(const std::string& flux, std::size_t morceau,
                                  std::size_t limite) {
  // The cutter's limit is given by each caller, so a short one can exercise overlong lines
  // cheaply.
  DecoupeurDeLignes decoupeur(limite);
  std::vector<std::string> lignes;
  // The last piece may be shorter than morceau, since substr stops at the end of the stream.
  for (std::size_t i = 0; i < flux.size(); i += morceau) {
    decoupeur.ajouter(std::string_view(flux).substr(i, morceau));
    // Lines are drained after every piece, so a line that spans several pieces must only come out
    // once its line feed arrives.
    while (auto ligne = decoupeur.suivante()) {
      lignes.push_back(ligne->tropLongue ? "!" : ligne->texte);
    }
  }
  return lignes;
}

// With a limit of 8, the 9 x's and the 30 y's are each given up as "!". The lines after them still
// come out intact. The trailing "reste" has no line feed, so it never comes out.
TEST(DecoupeurDeLignes, LesLignesQuelQueSoitLeDecoupage) {
  const std::string flux =
      "a\n\nbcd\n" + std::string(9, 'x') + "\nefgh\n" + std::string(30, 'y') + "\nfin\nreste";
  const std::vector<std::string> attendues = {"a", "", "bcd", "!", "efgh", "!", "fin"};
  // Piece sizes of 1, 2, 3, 7 and 64 bytes split the stream inside lines, at line feeds and across
  // overlong lines, yet all must give the same list.
  for (std::size_t morceau : {1u, 2u, 3u, 7u, 64u}) {
    EXPECT_EQ(decouper(flux, morceau, 8), attendues) << "par " << morceau;
  }
  // A line of exactly the limit passes.
  EXPECT_EQ(decouper(std::string(8, 'z') + "\n", 1, 8),
            std::vector<std::string>{std::string(8, 'z')});
}

}  // namespace
}  // namespace mirune
