// PNG files for tests, encoded with libspng: badge images for bundles and inputs for
// the decoder. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace mirune::test {

// An image to encode: pixels in the PNG layout of its colour type and bit depth (rows
// from the top, 16-bit samples big-endian), e.g. colour type 6 and depth 8 for RGBA8.
struct ImagePng {
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
  std::uint8_t typeDeCouleur =
      6;  // 0 grey, 2 RGB, 3 palette (unsupported here), 4 grey+alpha, 6 RGBA
  std::uint8_t profondeur = 8;
  std::vector<std::uint8_t> pixels;
};

// The complete PNG file; empty when libspng refuses the image (which fails no test by
// itself: check the result).
std::vector<std::uint8_t> encoderPng(const ImagePng& image);

// The pixel (x, y) of pngDeTest's image, RGBA8.
inline std::uint8_t motifRouge(std::uint32_t x, std::uint32_t) {
  return static_cast<std::uint8_t>(x);
}
inline std::uint8_t motifVert(std::uint32_t, std::uint32_t y) {
  return static_cast<std::uint8_t>(y);
}
inline std::uint8_t motifBleu(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(x ^ y);
}
inline std::uint8_t motifAlpha(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(255 - ((x + y) & 0x7f));
}

// An RGBA8 PNG of that size whose pixel (x, y) is (motifRouge, motifVert, motifBleu,
// motifAlpha), so that a decoder's output can be checked pixel by pixel.
std::vector<std::uint8_t> pngDeTest(std::uint32_t largeur, std::uint32_t hauteur);

}  // namespace mirune::test
