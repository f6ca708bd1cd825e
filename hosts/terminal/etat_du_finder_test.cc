/*
 * Tests folder containment component by component, then feeds a sequence of effects to an
 * EtatDuFinder and checks the watched folders, badges, labels, menu and error that result, along
 * with the counters.
 */
#include "hosts/terminal/etat_du_finder.h"

#include <gtest/gtest.h>

namespace mirune::hote {
namespace {

TEST(EstDans, CompareLesComposantsDuChemin) {
  const struct {
    const char* chemin;
    const char* dossier;
    bool dans;
  } cas[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},  {"/x", "/", true},        {"/a/b/c", "/a/b/", true},
      {"/a/b", "", false},    {"a/b", "/a", false},
  };
  // The rows cover an exact match, a component boundary, a parent not inside its child, the root,
  // a folder with a trailing slash, an empty folder and a relative path.
  for (const auto& c : cas)
    EXPECT_EQ(estDans(c.chemin, c.dossier), c.dans) << c.chemin << " " << c.dossier;
}

TEST(EtatDuFinder, AppliqueLesEffets) {
  EtatDuFinder etat;
  etat.appliquer(EffetDossiers{{"/r", "/Volumes"}});
  EXPECT_TRUE(etat.surveille("/r/x"));
  // "/rx" shares the text "/r" but not the component.
  EXPECT_FALSE(etat.surveille("/rx"));

  etat.appliquer(EffetImage{"a-jour", "À jour", {}, {}});
  etat.appliquer(EffetPastille{"a-jour", "/r/x"});
  etat.appliquer(EffetPastille{"en-cours", "/r/y"});
  EXPECT_EQ(etat.libelleDe("/r/x"), "À jour");
  EXPECT_EQ(etat.pastilleDe("/r/y"), "en-cours");
  // "/r/y" has a badge, but no EffetImage ever named "en-cours".
  EXPECT_EQ(etat.libelleDe("/r/y"), std::nullopt);  // no image for that identifier

  // "" removes the badge.
  etat.appliquer(EffetPastille{"", "/r/x"});
  EXPECT_EQ(etat.pastilleDe("/r/x"), std::nullopt);

  etat.appliquer(EffetMenu{});
  EXPECT_EQ(etat.menus, 1u);
  EXPECT_EQ(etat.menu, std::nullopt);
  etat.appliquer(EffetErreur{0, "non"});
  EXPECT_EQ(etat.erreurs, 1u);
  EXPECT_EQ(etat.derniereErreur, "non");
  // Seven effects were applied: folders, image, two badges, the removal, the menu and the error.
  EXPECT_EQ(etat.effets, 7u);
}

}  // namespace
}  // namespace mirune::hote
