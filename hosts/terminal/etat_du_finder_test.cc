#include "hosts/terminal/etat_du_finder.h"

#include <gtest/gtest.h>

namespace mirune::hote {
namespace {

TEST(EstDans, ComparePathComponents) {
  const struct {
    const char* chemin;
    const char* dossier;
    bool dans;
  } cas[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},  {"/x", "/", true},        {"/a/b/c", "/a/b/", true},
      {"/a/b", "", false},    {"a/b", "/a", false},
  };
  for (const auto& c : cas)
    EXPECT_EQ(estDans(c.chemin, c.dossier), c.dans) << c.chemin << " " << c.dossier;
}

TEST(EtatDuFinder, AppliqueLesEffets) {
  EtatDuFinder etat;
  EffetDeLExtension effet;
  effet.genre = EffetDeLExtension::Genre::dossiers;
  effet.dossiers = {"/r", "/Volumes"};
  etat.appliquer(effet);
  EXPECT_TRUE(etat.surveille("/r/x"));
  EXPECT_FALSE(etat.surveille("/rx"));

  effet = {};
  effet.genre = EffetDeLExtension::Genre::image;
  effet.identifiant = "a-jour";
  effet.libelle = "À jour";
  etat.appliquer(effet);
  effet = {};
  effet.genre = EffetDeLExtension::Genre::pastille;
  effet.identifiant = "a-jour";
  effet.chemin = "/r/x";
  etat.appliquer(effet);
  effet.identifiant = "en-cours";
  effet.chemin = "/r/y";
  etat.appliquer(effet);
  EXPECT_EQ(etat.libelleDe("/r/x"), "À jour");
  EXPECT_EQ(etat.pastilleDe("/r/y"), "en-cours");
  EXPECT_EQ(etat.libelleDe("/r/y"), std::nullopt);  // no image for that identifier

  // "" removes the badge.
  effet.identifiant = "";
  effet.chemin = "/r/x";
  etat.appliquer(effet);
  EXPECT_EQ(etat.pastilleDe("/r/x"), std::nullopt);

  effet = {};
  effet.genre = EffetDeLExtension::Genre::menu;
  etat.appliquer(effet);
  EXPECT_EQ(etat.menus, 1u);
  EXPECT_EQ(etat.menu, std::nullopt);
  effet = {};
  effet.genre = EffetDeLExtension::Genre::erreur;
  effet.raison = "non";
  etat.appliquer(effet);
  EXPECT_EQ(etat.erreurs, 1u);
  EXPECT_EQ(etat.derniereErreur, "non");
  EXPECT_EQ(etat.effets, 7u);
}

}  // namespace
}  // namespace mirune::hote
