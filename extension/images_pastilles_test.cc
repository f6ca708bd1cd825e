#include "extension/images_pastilles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/png_de_test.h"

namespace mirune {
namespace {

constexpr NSSize taillePastille{320, 320};
const std::vector<std::uint32_t> lesQuatreTailles{32, 64, 128, 320};

std::string nomDeFichier(Pastille pastille, std::uint32_t taille) {
  return "pastille-" + std::string(rawValue(pastille)) + "-" + std::to_string(taille) + ".png";
}

// A bundle written in a fresh folder, with the badge files each test asks for, and a
// controller that records what the extension gives it.
class ImagesDesPastilles : public ::testing::Test {
 protected:
  // The file of that badge and size, as a PNG of `pixels` x `pixels`.
  void poserPng(Pastille pastille, std::uint32_t taille, std::uint32_t pixels) {
    bundle_.ressource(nomDeFichier(pastille, taille), test::pngDeTest(pixels, pixels));
  }
  // Every file of every badge, each as large in pixels as its name says.
  void poserToutes() {
    for (const Pastille pastille : allCases<Pastille>) {
      for (const std::uint32_t taille : lesQuatreTailles) poserPng(pastille, taille, taille);
    }
  }
  std::shared_ptr<const Bundle> ouvrir() {
    auto bundle = Bundle::ouvrir(bundle_.ecrire());
    EXPECT_NE(bundle, nullptr);
    return bundle;
  }
  // The identifiers given an image, in the order of the calls, after enregistrer().
  std::vector<std::string> identifiantsEnregistres() const {
    std::vector<std::string> identifiants;
    for (const Appel& appel : controleur_.appels()) {
      EXPECT_EQ(appel.genre, Appel::Genre::setBadgeImage);
      identifiants.push_back(appel.identifiant);
    }
    return identifiants;
  }
  void enregistrer() {
    const auto bundle = ouvrir();
    ASSERT_NE(bundle, nullptr);
    enregistrerLesPastilles(controleur_, *bundle);
  }
  // The pixel widths of the bitmaps of the image registered for that badge, after
  // checking that the image and every bitmap are declared 320 x 320 points.
  std::vector<std::uint32_t> largeursDe(Pastille pastille) const {
    const auto images = controleur_.images();
    const auto trouvee = images.find(std::string(rawValue(pastille)));
    if (trouvee == images.end()) {
      ADD_FAILURE() << rawValue(pastille) << " has no image";
      return {};
    }
    const NSImage& image = *trouvee->second.image;
    EXPECT_EQ(image.size(), taillePastille);
    std::vector<std::uint32_t> largeurs;
    for (const NSBitmapImageRep& bitmap : image.representations()) {
      EXPECT_EQ(bitmap.size(), taillePastille);
      largeurs.push_back(bitmap.pixelsWide());
    }
    return largeurs;
  }

  test::DossierTemporaire dossier_;
  test::BundleDeTest bundle_{dossier_.sous("Mirune.app/Contents/PlugIns/Finder.appex")};
  ControleurEnregistreur controleur_;
};

TEST_F(ImagesDesPastilles, LesVingtFichiers) {
  poserToutes();
  enregistrer();

  EXPECT_EQ(identifiantsEnregistres(),
            (std::vector<std::string>{"a-jour", "en-cours", "en-attente", "a-vous", "arretee"}));
  const auto appels = controleur_.appels();
  ASSERT_EQ(appels.size(), 5u);
  EXPECT_EQ(appels[0].libelle, "À jour");
  EXPECT_EQ(appels[1].libelle, "En cours");
  EXPECT_EQ(appels[2].libelle, "En attente");
  EXPECT_EQ(appels[3].libelle, "À choisir");
  EXPECT_EQ(appels[4].libelle, "Arrêtée");
  for (const Pastille pastille : allCases<Pastille>) {
    SCOPED_TRACE(rawValue(pastille));
    EXPECT_EQ(largeursDe(pastille), lesQuatreTailles);
  }

  // The bitmaps are the files' pixels, decoded.
  const NSBitmapImageRep& bitmap = appels[2].image->representations()[1];
  ASSERT_EQ(bitmap.pixels().size(), 64u * 64u * 4u);
  const std::size_t decalage = (std::size_t{9} * 64 + 40) * 4;
  EXPECT_EQ(bitmap.pixels()[decalage + 0], test::motifRouge(40, 9));
  EXPECT_EQ(bitmap.pixels()[decalage + 1], test::motifVert(40, 9));
  EXPECT_EQ(bitmap.pixels()[decalage + 2], test::motifBleu(40, 9));
  EXPECT_EQ(bitmap.pixels()[decalage + 3], test::motifAlpha(40, 9));
}

TEST_F(ImagesDesPastilles, UnSeulFichier) {
  for (const Pastille pastille : allCases<Pastille>) {
    if (pastille == Pastille::enCours) continue;
    for (const std::uint32_t taille : lesQuatreTailles) poserPng(pastille, taille, taille);
  }
  poserPng(Pastille::enCours, 64, 64);
  enregistrer();

  EXPECT_EQ(identifiantsEnregistres().size(), 5u);
  EXPECT_EQ(largeursDe(Pastille::enCours), (std::vector<std::uint32_t>{64}));
  EXPECT_EQ(largeursDe(Pastille::aJour), lesQuatreTailles);
}

TEST_F(ImagesDesPastilles, AucunFichierPourUnePastille) {
  for (const Pastille pastille : allCases<Pastille>) {
    if (pastille == Pastille::arretee) continue;
    for (const std::uint32_t taille : lesQuatreTailles) poserPng(pastille, taille, taille);
  }
  // Near misses are not its files.
  bundle_.ressource("pastille-arretee-32.PNG", test::pngDeTest(32, 32));
  bundle_.ressource("pastille-arretee-16.png", test::pngDeTest(16, 16));
  bundle_.ressource("pastille-arretee-032.png", test::pngDeTest(32, 32));
  enregistrer();

  EXPECT_EQ(identifiantsEnregistres(),
            (std::vector<std::string>{"a-jour", "en-cours", "en-attente", "a-vous"}));
  EXPECT_EQ(controleur_.images().count("arretee"), 0u);
}

TEST_F(ImagesDesPastilles, SansAucuneRessource) {
  enregistrer();
  EXPECT_TRUE(controleur_.appels().empty());
}

// A file that is there but cannot be decoded is skipped like a missing one; a badge
// whose every file is damaged is not registered.
TEST_F(ImagesDesPastilles, FichiersEndommages) {
  poserToutes();
  std::vector<std::uint8_t> tronque = test::pngDeTest(128, 128);
  tronque.resize(tronque.size() / 2);
  bundle_.ressource(nomDeFichier(Pastille::aJour, 64), "ceci n'est pas une image");
  bundle_.ressource(nomDeFichier(Pastille::aJour, 128), tronque);
  bundle_.ressource(nomDeFichier(Pastille::aVous, 320), std::vector<std::uint8_t>{});
  for (const std::uint32_t taille : lesQuatreTailles) {
    bundle_.ressource(nomDeFichier(Pastille::enAttente, taille), "\x89PNG\r\n\x1a\n");
  }
  enregistrer();

  EXPECT_EQ(identifiantsEnregistres(),
            (std::vector<std::string>{"a-jour", "en-cours", "a-vous", "arretee"}));
  EXPECT_EQ(largeursDe(Pastille::aJour), (std::vector<std::uint32_t>{32, 320}));
  EXPECT_EQ(largeursDe(Pastille::aVous), (std::vector<std::uint32_t>{32, 64, 128}));
}

// The number in a file's name is only its name: a bitmap of any pixel size is taken,
// and declared 320 x 320 points like the others.
TEST_F(ImagesDesPastilles, LaTailleDuNomNEstPasComparee) {
  bundle_.ressource(nomDeFichier(Pastille::aVous, 32), test::pngDeTest(7, 5));
  bundle_.ressource(nomDeFichier(Pastille::aVous, 320), test::pngDeTest(640, 640));
  const auto bundle = ouvrir();
  ASSERT_NE(bundle, nullptr);

  const auto image = imageDe(Pastille::aVous, *bundle);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size(), taillePastille);
  ASSERT_EQ(image->representations().size(), 2u);
  EXPECT_EQ(image->representations()[0].pixelsWide(), 7u);
  EXPECT_EQ(image->representations()[0].pixelsHigh(), 5u);
  EXPECT_EQ(image->representations()[0].size(), taillePastille);
  EXPECT_EQ(image->representations()[1].pixelsWide(), 640u);
  EXPECT_EQ(image->representations()[1].size(), taillePastille);
  EXPECT_FALSE(imageDe(Pastille::aJour, *bundle).has_value());
}

}  // namespace
}  // namespace mirune
