// Badge images as the Finder's controller receives them: stand-ins for AppKit's NSImage
// and NSBitmapImageRep. A bitmap is decoded from PNG bytes (libspng) into 8-bit RGBA
// pixels; an image gathers several bitmaps as resolutions of one picture of a nominal
// size in points.
//
// Plain values: no shared state, any thread may use its own copies.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace mirune {

// A size in points (CGSize).
struct NSSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const NSSize&, const NSSize&) = default;
};

class NSBitmapImageRep {
 public:
  // Bitmaps larger than this in either dimension are refused.
  static constexpr std::uint32_t pixelsMax = 4096;

  // Decodes a complete PNG file: signature, chunks and their checksums, image data, up
  // to and including its IEND chunk (bytes after IEND are ignored). Anything else
  // (truncated, corrupt, another format, larger than pixelsMax) gives nothing. Only the
  // checksum of IEND itself goes unchecked (libspng 0.7 reads its type and stops), so a
  // file cut within its last four bytes, its image whole, still decodes. The size in
  // points starts equal to the size in pixels.
  static std::optional<NSBitmapImageRep> depuisDonnees(std::span<const std::uint8_t> octets);

  std::uint32_t pixelsWide() const { return largeur_; }
  std::uint32_t pixelsHigh() const { return hauteur_; }
  // Row after row from the top, 4 bytes per pixel (R, G, B, A): 4 * width * height.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  NSSize size() const { return taille_; }
  void setSize(NSSize taille) { taille_ = taille; }

 private:
  NSBitmapImageRep(std::uint32_t largeur, std::uint32_t hauteur, std::vector<std::uint8_t> pixels);

  std::uint32_t largeur_;
  std::uint32_t hauteur_;
  std::vector<std::uint8_t> pixels_;
  NSSize taille_;
};

class NSImage {
 public:
  explicit NSImage(NSSize size) : taille_(size) {}

  NSSize size() const { return taille_; }
  // In the order they were added.
  const std::vector<NSBitmapImageRep>& representations() const { return representations_; }
  void addRepresentation(NSBitmapImageRep representation) {
    representations_.push_back(std::move(representation));
  }

 private:
  NSSize taille_;
  std::vector<NSBitmapImageRep> representations_;
};

}  // namespace mirune
