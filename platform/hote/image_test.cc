/*
 * Checks depuisDonnees against PNG files built by the test helpers. The tests compare decoded
 * pixels with a known pattern, check conversions from other colour types, and check that anything
 * short of a complete PNG is refused while bytes after IEND are ignored. They also check the
 * 4096-pixel limit in each dimension. The last test checks that NSImage keeps its bitmaps in the
 * order added, each with its own size.
 */
#include "platform/hote/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testsupport/png_de_test.h"

namespace mirune {
namespace {

using Octets = std::vector<std::uint8_t>;

TEST(ImagePng, DecodeLesPixelsEnRgba8) {
  const Octets png = test::pngDeTest(37, 20);
  ASSERT_FALSE(png.empty());
  const auto bitmap = NSBitmapImageRep::depuisDonnees(png);
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_EQ(bitmap->pixelsWide(), 37u);
  EXPECT_EQ(bitmap->pixelsHigh(), 20u);
  EXPECT_EQ(bitmap->size(), (NSSize{37, 20}));
  ASSERT_EQ(bitmap->pixels().size(), 4u * 37u * 20u);
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 37; ++x) {
      // Each pixel starts at byte 4 × (y × 37 + x); for example, x = 2, y = 1 starts at 4 × 39 =
      // 156.
      const std::uint8_t* p = &bitmap->pixels()[4 * (y * 37 + x)];
      ASSERT_EQ(p[0], test::motifRouge(x, y)) << x << "," << y;
      ASSERT_EQ(p[1], test::motifVert(x, y)) << x << "," << y;
      ASSERT_EQ(p[2], test::motifBleu(x, y)) << x << "," << y;
      ASSERT_EQ(p[3], test::motifAlpha(x, y)) << x << "," << y;
    }
  }
}

// Each case encodes a single pixel. The expected bytes show grey copied into R, G and B. Alpha is
// 0xff where the colour type has none. A 16-bit sample keeps only its high byte: 0xab01 becomes
// 0xab.
TEST(ImagePng, ConvertitLesAutresTypesDeCouleur) {
  struct Cas {
    const char* nom;
    test::ImagePng image;
    std::vector<std::uint8_t> rgbaAttendu;  // of the single pixel
  };
  const std::vector<Cas> cas = {
      {"gris 8", {1, 1, 0, 8, {0x80}}, {0x80, 0x80, 0x80, 0xff}},
      {"gris et alpha 8", {1, 1, 4, 8, {0x10, 0x20}}, {0x10, 0x10, 0x10, 0x20}},
      {"RVB 8", {1, 1, 2, 8, {1, 2, 3}}, {1, 2, 3, 0xff}},
      {"RVB 16", {1, 1, 2, 16, {0xab, 0x01, 0xcd, 0x02, 0xef, 0x03}}, {0xab, 0xcd, 0xef, 0xff}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const Octets png = test::encoderPng(c.image);
    ASSERT_FALSE(png.empty());
    const auto bitmap = NSBitmapImageRep::depuisDonnees(png);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->pixels(), c.rgbaAttendu);
  }
}

// Every case must give nothing. "coupé dans IEND" drops 6 bytes, which reaches into the chunk's
// type, beyond the 4-byte CRC that goes unchecked. "sans IEND" removes the whole 12-byte chunk.
TEST(ImagePng, RefuseToutCeQuiNEstPasUnPngComplet) {
  const Octets png = test::pngDeTest(16, 16);
  ASSERT_GT(png.size(), 60u);
  // The file ends with the IEND chunk: length 0, "IEND", CRC (12 bytes).
  ASSERT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");

  // A fixed seed gives the same random bytes, and the same outcome, on every run.
  std::mt19937 alea(12345);
  Octets hasard(png.size());
  for (auto& o : hasard) o = static_cast<std::uint8_t>(alea());
  Octets ihdrAbime = png;
  ihdrAbime[20] ^= 0x01;  // inside IHDR's data: its CRC no longer matches
  Octets signatureSeule(png.begin(), png.begin() + 8);
  Octets avecSignatureEtHasard = signatureSeule;
  avecSignatureEtHasard.insert(avecSignatureEtHasard.end(), hasard.begin(), hasard.end());

  const std::vector<std::pair<const char*, Octets>> cas = {
      {"vide", {}},
      {"signature seule", signatureSeule},
      {"coupé au milieu", Octets(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
      {"coupé dans IEND", Octets(png.begin(), png.end() - 6)},
      {"sans IEND", Octets(png.begin(), png.end() - 12)},
      {"octets au hasard", hasard},
      {"signature puis hasard", avecSignatureEtHasard},
      {"CRC d'IHDR faux", ihdrAbime},
      {"JPEG", Octets{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}},
  };
  for (const auto& [nom, octets] : cas) {
    EXPECT_FALSE(NSBitmapImageRep::depuisDonnees(octets).has_value()) << nom;
  }
}

// Five bytes after IEND must not stop the decode.
TEST(ImagePng, IgnoreCeQuiSuitIend) {
  Octets png = test::pngDeTest(4, 4);
  png.insert(png.end(), {'r', 'e', 's', 't', 'e'});
  EXPECT_TRUE(NSBitmapImageRep::depuisDonnees(png).has_value());
}

// The check runs in each dimension separately: 4096 × 1 and 1 × 4096 pass, while 4097 in either
// direction is refused.
TEST(ImagePng, LimiteLesDimensions) {
  const auto png = [](std::uint32_t largeur, std::uint32_t hauteur) {
    test::ImagePng image{largeur, hauteur, 0, 8, {}};
    image.pixels.assign(std::size_t{largeur} * hauteur, 0);
    return test::encoderPng(image);
  };
  EXPECT_TRUE(NSBitmapImageRep::depuisDonnees(png(4096, 1)).has_value());
  EXPECT_TRUE(NSBitmapImageRep::depuisDonnees(png(1, 4096)).has_value());
  EXPECT_FALSE(NSBitmapImageRep::depuisDonnees(png(4097, 1)).has_value());
  EXPECT_FALSE(NSBitmapImageRep::depuisDonnees(png(1, 4097)).has_value());
}

// Both bitmaps get the image's 320-point size whatever their pixel count, and they stay in the
// order they were added.
TEST(Image, GardeSesRepresentationsDansLOrdreAvecLeurTaille) {
  NSImage image(NSSize{320, 320});
  for (std::uint32_t cote : {32u, 64u}) {
    auto bitmap = NSBitmapImageRep::depuisDonnees(test::pngDeTest(cote, cote));
    ASSERT_TRUE(bitmap.has_value());
    bitmap->setSize(NSSize{320, 320});
    image.addRepresentation(std::move(*bitmap));
  }
  EXPECT_EQ(image.size(), (NSSize{320, 320}));
  ASSERT_EQ(image.representations().size(), 2u);
  EXPECT_EQ(image.representations()[0].pixelsWide(), 32u);
  EXPECT_EQ(image.representations()[1].pixelsWide(), 64u);
  EXPECT_EQ(image.representations()[1].size(), (NSSize{320, 320}));
}

}  // namespace
}  // namespace mirune
