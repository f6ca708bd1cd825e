/*
 * Checks the badge artwork end to end: file names, a PNG round trip through libspng that must
 * reproduce every pixel, a few probe pixels in the clear corner, the ring and the disc, distinct
 * and repeatable drawings, and refusal of malformed images. The local decoder and pixel helpers
 * stand in for the extension's reading of the files.
 */
#include "tools/pastilles/dessin.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace mirune {
namespace {

// Deleter for the unique_ptr, so the libspng context is freed on every early return of decoder.
struct ContexteSpng {
  void operator()(spng_ctx* contexte) const { spng_ctx_free(contexte); }
};

// Decodes a PNG as the extension does, through to its end.
std::optional<ImageRGBA> decoder(const std::vector<std::uint8_t>& png) {
  std::unique_ptr<spng_ctx, ContexteSpng> contexte(spng_ctx_new(0));
  spng_ihdr entete{};
  std::size_t taille = 0;
  // Each libspng call returns zero on success, so any non-zero result, or a null context, ends the
  // decode with nothing.
  if (!contexte || spng_set_png_buffer(contexte.get(), png.data(), png.size()) != 0 ||
      spng_get_ihdr(contexte.get(), &entete) != 0 ||
      spng_decoded_image_size(contexte.get(), SPNG_FMT_RGBA8, &taille) != 0) {
    return std::nullopt;
  }
  ImageRGBA image{entete.width, entete.height, std::vector<std::uint8_t>(taille)};
  // spng_decode_chunks reads what follows the image data, so a file whose tail is damaged fails
  // here too, not only one with bad pixels.
  if (spng_decode_image(contexte.get(), image.pixels.data(), taille, SPNG_FMT_RGBA8,
                        SPNG_DECODE_TRNS) != 0 ||
      spng_decode_chunks(contexte.get()) != 0) {
    return std::nullopt;
  }
  return image;
}

const std::uint8_t* pixel(const ImageRGBA& image, std::uint32_t x, std::uint32_t y) {
  // Rows are stored one after another at four bytes a pixel, so at width 32 the pixel (1, 2)
  // starts at byte (2 * 32 + 1) * 4 = 260.
  return &image.pixels[(std::size_t{y} * image.largeur + x) * 4];
}

TEST(Pastilles, NomsDesFichiers) {
  EXPECT_EQ(nomDeFichierPastille(Pastille::aJour, 32), "pastille-a-jour-32.png");
  EXPECT_EQ(nomDeFichierPastille(Pastille::enAttente, 128), "pastille-en-attente-128.png");
  EXPECT_EQ(nomDeFichierPastille(Pastille::arretee, 320), "pastille-arretee-320.png");
}

// Every image survives the PNG round trip unchanged, at its own pixel size: a clear
// corner, an opaque white ring and an opaque coloured disc under the glyph.
TEST(Pastilles, ChaqueImageSeRelitALIdentique) {
  for (const Pastille pastille : allCases<Pastille>) {
    for (const std::uint32_t taille : taillesDesPastilles) {
      SCOPED_TRACE(nomDeFichierPastille(pastille, taille));
      const ImageRGBA image = dessinerPastille(pastille, taille);
      const auto png = encoderPng(image);
      ASSERT_TRUE(png.has_value());
      const auto relue = decoder(*png);
      ASSERT_TRUE(relue.has_value());
      EXPECT_EQ(relue->largeur, taille);
      EXPECT_EQ(relue->hauteur, taille);
      EXPECT_EQ(relue->pixels, image.pixels);

      EXPECT_EQ(pixel(image, 0, 0)[3], 0);
      // At size 64 this probes (32, 4), near the top of the ring, and the disc probe below lands
      // on (9, 32), left of the centre.
      const std::uint8_t* anneau = pixel(image, taille / 2, taille * 65 / 1000);
      EXPECT_EQ(anneau[3], 255);
      EXPECT_GT(anneau[0], 240);
      EXPECT_GT(anneau[1], 240);
      EXPECT_GT(anneau[2], 240);
      const std::uint8_t* disque = pixel(image, taille * 15 / 100, taille / 2);
      EXPECT_EQ(disque[3], 255);
      EXPECT_LT(std::min({disque[0], disque[1], disque[2]}), 200);
    }
  }
}

TEST(Pastilles, CinqDessinsDistinctsEtReproductibles) {
  std::set<std::vector<std::uint8_t>> dessins;
  for (const Pastille pastille : allCases<Pastille>) {
    const ImageRGBA image = dessinerPastille(pastille, 64);
    // Drawing the same badge twice must give the same bytes, and the set only reaches the badge
    // count if no two badges share a drawing.
    EXPECT_EQ(dessinerPastille(pastille, 64).pixels, image.pixels);
    dessins.insert(image.pixels);
  }
  EXPECT_EQ(dessins.size(), allCases<Pastille>.size());
}

TEST(Pastilles, UneImageIncoherenteNEstPasEncodee) {
  // A 4 by 4 image needs 64 bytes, so 10 is refused; the default image of zero size is refused as
  // well.
  EXPECT_FALSE(encoderPng(ImageRGBA{4, 4, std::vector<std::uint8_t>(10)}).has_value());
  EXPECT_FALSE(encoderPng(ImageRGBA{}).has_value());
}

}  // namespace
}  // namespace mirune
