/*
 * Encodes images into PNG files in memory with libspng, and builds an RGBA8 test image from the
 * motif functions whose pixels a decoder's output can be checked against. Every failure yields an
 * empty vector.
 */
#include "testsupport/png_de_test.h"
// Named so: a source ending in "_test.cc" would be taken for a test program.

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace mirune::test {
namespace {

struct LibererContexte {
  void operator()(spng_ctx* contexte) const { spng_ctx_free(contexte); }
};

}  // namespace

std::vector<std::uint8_t> encoderPng(const ImagePng& image) {
  std::unique_ptr<spng_ctx, LibererContexte> contexte(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!contexte) return {};
  // The encoded file is kept in a buffer inside the context rather than written to a stream, and
  // is taken out after encoding.
  spng_set_option(contexte.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr entete{};
  entete.width = image.largeur;
  entete.height = image.hauteur;
  entete.bit_depth = image.profondeur;
  entete.color_type = image.typeDeCouleur;
  // libspng checks the header here, so bad sizes, depths or colour types end in an empty result.
  if (spng_set_ihdr(contexte.get(), &entete) != 0) return {};
  // SPNG_FMT_RAW takes the pixels exactly as laid out. FINALIZE writes the file's end, so the
  // buffer is a complete PNG.
  if (spng_encode_image(contexte.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_RAW,
                        SPNG_ENCODE_FINALIZE) != 0) {
    return {};
  }
  std::size_t taille = 0;
  int erreur = 0;
  // The buffer now belongs to the caller and must be freed on every path, including the error
  // path.
  void* tampon = spng_get_png_buffer(contexte.get(), &taille, &erreur);
  if (tampon == nullptr || erreur != 0) {
    std::free(tampon);
    return {};
  }
  const auto* octets = static_cast<const std::uint8_t*>(tampon);
  std::vector<std::uint8_t> png(octets, octets + taille);
  std::free(tampon);  // the buffer is the caller's, allocated with the default malloc
  return png;
}

std::vector<std::uint8_t> pngDeTest(std::uint32_t largeur, std::uint32_t hauteur) {
  ImagePng image;
  image.largeur = largeur;
  image.hauteur = hauteur;
  // Starting from std::size_t keeps 4 × largeur × hauteur from overflowing 32 bits. Pixel (3, 5)
  // comes out as 3, 5, 6, 247, and coordinates above 255 wrap, so x = 300 gives red 44.
  image.pixels.reserve(std::size_t{4} * largeur * hauteur);
  for (std::uint32_t y = 0; y < hauteur; ++y) {
    for (std::uint32_t x = 0; x < largeur; ++x) {
      image.pixels.push_back(motifRouge(x, y));
      image.pixels.push_back(motifVert(x, y));
      image.pixels.push_back(motifBleu(x, y));
      image.pixels.push_back(motifAlpha(x, y));
    }
  }
  return encoderPng(image);
}

}  // namespace mirune::test
