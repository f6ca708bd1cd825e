// The drawn artwork as the extension sees it: written into a bundle's resources under
// the names the generator uses, every badge loads with its four resolutions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/images_pastilles.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "tools/pastilles/dessin.h"

namespace mirune {
namespace {

TEST(PastillesDuBundle, LExtensionChargeLesVingtImages) {
  test::DossierTemporaire dossier;
  test::BundleDeTest bundle(dossier.sous("Finder.appex"));
  for (const Pastille pastille : allCases<Pastille>) {
    for (const std::uint32_t taille : taillesDesPastilles) {
      const auto png = encoderPng(dessinerPastille(pastille, taille));
      ASSERT_TRUE(png.has_value());
      bundle.ressource(nomDeFichierPastille(pastille, taille), *png);
    }
  }
  const auto ouvert = Bundle::ouvrir(bundle.ecrire());
  ASSERT_NE(ouvert, nullptr);

  ControleurEnregistreur controleur;
  enregistrerLesPastilles(controleur, *ouvert);
  const auto appels = controleur.appels();
  ASSERT_EQ(appels.size(), allCases<Pastille>.size());
  for (const Appel& appel : appels) {
    SCOPED_TRACE(appel.identifiant);
    std::vector<std::uint32_t> largeurs;
    for (const NSBitmapImageRep& bitmap : appel.image->representations()) {
      largeurs.push_back(bitmap.pixelsWide());
    }
    EXPECT_EQ(largeurs, (std::vector<std::uint32_t>{32, 64, 128, 320}));
  }
}

}  // namespace
}  // namespace mirune
