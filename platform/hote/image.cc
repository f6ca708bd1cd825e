/*
 * Decodes a PNG buffer with libspng into a bitmap of 8-bit RGBA pixels. The decoding context lives
 * in a unique_ptr, so every early return frees it. Each libspng step's nonzero result ends the
 * decode with nothing.
 */
#include "platform/hote/image.h"

#include <spng.h>

#include <memory>
#include <utility>

namespace mirune {
namespace {

// The deleter lets each return path in depuisDonnees release the context without an explicit free
// call.
struct LibererContexte {
  void operator()(spng_ctx* contexte) const { spng_ctx_free(contexte); }
};
using Contexte = std::unique_ptr<spng_ctx, LibererContexte>;

}  // namespace

NSBitmapImageRep::NSBitmapImageRep(std::uint32_t largeur, std::uint32_t hauteur,
                                   std::vector<std::uint8_t> pixels)
    : largeur_(largeur),
      hauteur_(hauteur),
      pixels_(std::move(pixels)),
      taille_{static_cast<double>(largeur), static_cast<double>(hauteur)} {}

std::optional<NSBitmapImageRep> NSBitmapImageRep::depuisDonnees(
    std::span<const std::uint8_t> octets) {
  if (octets.empty()) return std::nullopt;
  Contexte contexte(spng_ctx_new(0));
  if (!contexte) return std::nullopt;
  // The limits are set before the buffer, so spng_get_ihdr refuses a header wider or taller than
  // pixelsMax.
  if (spng_set_image_limits(contexte.get(), pixelsMax, pixelsMax) != 0) return std::nullopt;
  if (spng_set_png_buffer(contexte.get(), octets.data(), octets.size()) != 0) return std::nullopt;

  spng_ihdr entete{};
  if (spng_get_ihdr(contexte.get(), &entete) != 0) return std::nullopt;
  std::size_t taille = 0;
  if (spng_decoded_image_size(contexte.get(), SPNG_FMT_RGBA8, &taille) != 0) return std::nullopt;
  // The decoded size must equal exactly what pixels() promises, e.g. 37 × 20 gives 4 × 740 = 2960
  // bytes.
  if (taille != std::size_t{4} * entete.width * entete.height) return std::nullopt;
  std::vector<std::uint8_t> pixels(taille);
  // SPNG_DECODE_TRNS applies any tRNS chunk, so that transparency reaches the alpha bytes.
  if (spng_decode_image(contexte.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8,
                        SPNG_DECODE_TRNS) != 0) {
    return std::nullopt;
  }
  // Reads the chunks after the image data through IEND: without this a file cut off
  // after its image data would be taken as whole.
  if (spng_decode_chunks(contexte.get()) != 0) return std::nullopt;
  // The private constructor sets the size in points from the pixel dimensions.
  return NSBitmapImageRep(entete.width, entete.height, std::move(pixels));
}

}  // namespace mirune
