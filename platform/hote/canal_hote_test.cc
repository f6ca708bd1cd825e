#include "platform/hote/canal_hote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirune {
namespace {

AppelDeLHote appel(AppelDeLHote::Genre genre, std::string chemin = {}, int genreDeMenu = 0,
                   std::uint64_t article = 0, Contexte contexte = {}) {
  AppelDeLHote a;
  a.genre = genre;
  a.chemin = std::move(chemin);
  a.genreDeMenu = genreDeMenu;
  a.article = article;
  a.contexte = std::move(contexte);
  return a;
}

using Genre = AppelDeLHote::Genre;
using Selection = std::vector<std::string>;

TEST(CanalHote, LesAppelsSEcriventEtSeRelisent) {
  const struct {
    AppelDeLHote appel;
    const char* ligne;
  } cas[] = {
      {appel(Genre::observer, "/a/b"), R"({"appel":"observer","chemin":"\/a\/b"})"},
      {appel(Genre::nePlusObserver, "/a"), R"({"appel":"ne-plus-observer","chemin":"\/a"})"},
      {appel(Genre::pastille, "/é \"q\"\n\\"), R"({"appel":"pastille","chemin":"\/é \"q\"\n\\"})"},
      {appel(Genre::menu, {}, 0, 0, {Selection{"/a", "/b"}, std::nullopt}),
       R"({"appel":"menu","genre":0,"selection":["\/a","\/b"]})"},
      {appel(Genre::menu, {}, 1, 0, {std::nullopt, "/d"}),
       R"({"appel":"menu","genre":1,"cible":"\/d"})"},
      {appel(Genre::menu, {}, -5, 0, {Selection{}, std::nullopt}),
       R"({"appel":"menu","genre":-5,"selection":[]})"},
      {appel(Genre::choisir, {}, 0, 2, {Selection{"/a"}, "/d"}),
       R"({"appel":"choisir","article":2,"selection":["\/a"],"cible":"\/d"})"},
  };
  LecteurDeLignes lecteur;
  for (const auto& c : cas) {
    EXPECT_EQ(ecrireAppel(c.appel), c.ligne);
    const auto lu = lecteur.lireAppel(c.ligne);
    ASSERT_TRUE(std::holds_alternative<AppelDeLHote>(lu))
        << c.ligne << ": " << std::get<LigneIllisible>(lu).raison;
    EXPECT_EQ(std::get<AppelDeLHote>(lu), c.appel) << c.ligne;
  }
}

TEST(CanalHote, LesClesInconnuesEtLesNullsSontIgnores) {
  LecteurDeLignes lecteur;
  const auto lu = lecteur.lireAppel(
      R"({"x":[1,{"y":null}],"appel":"menu","genre":2,"cible":null,"selection":null})");
  ASSERT_TRUE(std::holds_alternative<AppelDeLHote>(lu));
  EXPECT_EQ(std::get<AppelDeLHote>(lu), appel(Genre::menu, {}, 2));
}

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
  };
  LecteurDeLignes lecteur;
  for (const auto& c : cas) {
    const auto lu = lecteur.lireAppel(c.ligne);
    ASSERT_TRUE(std::holds_alternative<LigneIllisible>(lu)) << c.ligne;
    EXPECT_EQ(std::get<LigneIllisible>(lu).raison, c.raison) << c.ligne;
  }
  // The parser is reusable after a refusal.
  EXPECT_TRUE(std::holds_alternative<AppelDeLHote>(
      lecteur.lireAppel(R"({"appel":"observer","chemin":"/a"})")));
}

EffetDeLExtension effet(EffetDeLExtension::Genre genre) {
  EffetDeLExtension e;
  e.genre = genre;
  return e;
}

TEST(CanalHote, LesEffetsSEcriventEtSeRelisent) {
  using G = EffetDeLExtension::Genre;
  std::vector<std::pair<EffetDeLExtension, std::string>> cas;

  auto pret = effet(G::pret);
  pret.classe = "FinderSync";
  pret.pid = 4242;
  cas.emplace_back(pret, R"({"effet":"pret","classe":"FinderSync","pid":4242})");

  auto dossiers = effet(G::dossiers);
  dossiers.dossiers = {"/Volumes", "/home/u"};
  cas.emplace_back(dossiers, R"({"effet":"dossiers","dossiers":["\/Volumes","\/home\/u"]})");
  cas.emplace_back(effet(G::dossiers), R"({"effet":"dossiers","dossiers":[]})");

  auto image = effet(G::image);
  image.identifiant = "a-vous";
  image.libelle = "À choisir";
  image.taille = {320, 320};
  image.representations = {{32, 32, {320, 320}}, {640, 64, {320, 0.5}}};
  cas.emplace_back(
      image, R"({"effet":"image","identifiant":"a-vous","libelle":"À choisir","taille":[320,320],)"
             R"("representations":[{"pixels":[32,32],"points":[320,320]},)"
             R"({"pixels":[640,64],"points":[320,0.5]}]})");

  auto pastille = effet(G::pastille);
  pastille.identifiant = "";
  pastille.chemin = "/r/a";
  cas.emplace_back(pastille, R"({"effet":"pastille","identifiant":"","chemin":"\/r\/a"})");

  cas.emplace_back(effet(G::menu), R"({"effet":"menu","articles":null})");
  auto menu = effet(G::menu);
  menu.articles = std::vector<ArticleDeMenu>{{"Copier le lien de partage", "copierLeLien:", ""},
                                             {"Envoyer avec Mirune…", "envoyerAvecMirune:", "e"}};
  cas.emplace_back(menu, R"({"effet":"menu","articles":[{"titre":"Copier le lien de partage",)"
                         R"("action":"copierLeLien:","touche":""},{"titre":"Envoyer avec Mirune…",)"
                         R"("action":"envoyerAvecMirune:","touche":"e"}]})");
  menu.articles->clear();
  cas.emplace_back(menu, R"({"effet":"menu","articles":[]})");

  auto choisi = effet(G::choisi);
  choisi.article = 1;
  choisi.action = "copierLeLien:";
  cas.emplace_back(choisi, R"({"effet":"choisi","article":1,"action":"copierLeLien:"})");

  auto journal = effet(G::journal);
  journal.entree = {Niveau::erreur, "cloud.mirune.bureau.finder", "finder", "ligne\ncoupée"};
  cas.emplace_back(
      journal,
      R"({"effet":"journal","niveau":"erreur","sous-systeme":"cloud.mirune.bureau.finder",)"
      R"("categorie":"finder","phrase":"ligne\ncoupée"})");

  auto erreur = effet(G::erreur);
  erreur.raison = "non";
  cas.emplace_back(erreur, R"({"effet":"erreur","raison":"non"})");
  erreur.ligne = 12;
  cas.emplace_back(erreur, R"({"effet":"erreur","ligne":12,"raison":"non"})");

  LecteurDeLignes lecteur;
  for (const auto& [e, ligne] : cas) {
    EXPECT_EQ(ecrireEffet(e), ligne);
    const auto lu = lecteur.lireEffet(ligne);
    ASSERT_TRUE(std::holds_alternative<EffetDeLExtension>(lu))
        << ligne << ": " << std::get<LigneIllisible>(lu).raison;
    EXPECT_EQ(std::get<EffetDeLExtension>(lu), e) << ligne;
  }
}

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
    LecteurDeLignes lecteur;
    EXPECT_TRUE(std::holds_alternative<LigneIllisible>(lecteur.lireEffet(ligne))) << ligne;
  }
}

TEST(CanalHote, LesEffetsDImageEtDeMenuDecriventLesObjets) {
  NSMenu menu("");
  menu.addItem(NSMenuItem("Copier le lien de partage", "copierLeLien:", ""));
  const auto decrit = effetDeMenu(&menu);
  ASSERT_TRUE(decrit.articles);
  EXPECT_EQ(*decrit.articles,
            (std::vector<ArticleDeMenu>{{"Copier le lien de partage", "copierLeLien:", ""}}));
  EXPECT_EQ(effetDeMenu(nullptr).articles, std::nullopt);

  const NSImage vide(NSSize{320, 320});
  const auto image = effetDImage(vide, "À jour", "a-jour");
  EXPECT_EQ(image.taille, (NSSize{320, 320}));
  EXPECT_TRUE(image.representations.empty());
  EXPECT_EQ(image.libelle, "À jour");
}

// The lines cut out of `flux` given in pieces of `morceau` bytes, "!" for an overlong one.
std::vector<std::string> decouper(const std::string& flux, std::size_t morceau,
                                  std::size_t limite) {
  DecoupeurDeLignes decoupeur(limite);
  std::vector<std::string> lignes;
  for (std::size_t i = 0; i < flux.size(); i += morceau) {
    decoupeur.ajouter(std::string_view(flux).substr(i, morceau));
    while (auto ligne = decoupeur.suivante()) {
      lignes.push_back(ligne->tropLongue ? "!" : ligne->texte);
    }
  }
  return lignes;
}

TEST(DecoupeurDeLignes, LesLignesQuelQueSoitLeDecoupage) {
  const std::string flux =
      "a\n\nbcd\n" + std::string(9, 'x') + "\nefgh\n" + std::string(30, 'y') + "\nfin\nreste";
  const std::vector<std::string> attendues = {"a", "", "bcd", "!", "efgh", "!", "fin"};
  for (std::size_t morceau : {1u, 2u, 3u, 7u, 64u}) {
    EXPECT_EQ(decouper(flux, morceau, 8), attendues) << "par " << morceau;
  }
  // A line of exactly the limit passes.
  EXPECT_EQ(decouper(std::string(8, 'z') + "\n", 1, 8),
            std::vector<std::string>{std::string(8, 'z')});
}

}  // namespace
}  // namespace mirune
