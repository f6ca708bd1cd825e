/*
 * Builds each badge's Finder image from up to four PNG resources of a bundle and registers it with
 * the Finder's controller. imageDe tries the sizes 32, 64, 128 and 320 in that order and silently
 * skips any file that is missing, unreadable or undecodable. It returns nothing when no bitmap was
 * added. enregistrerLesPastilles runs it for every badge and hands over only the badges that got
 * an image.
 */
#include "extension/images_pastilles.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/fichiers.h"

namespace mirune {

namespace {

// The nominal size of every badge image and of each of its bitmaps, in points.
constexpr NSSize taillePastille{320, 320};
// The files of a badge, smallest first.
constexpr std::array<std::uint32_t, 4> taillesDesFichiers{32, 64, 128, 320};

}  // namespace

std::optional<NSImage> imageDe(Pastille pastille, const Bundle& bundle) {
  NSImage image(taillePastille);
  for (const std::uint32_t taille : taillesDesFichiers) {
    const std::string nom =
        "pastille-" + std::string(rawValue(pastille)) + "-" + std::to_string(taille);
    const std::optional<std::string> chemin = bundle.urlPourRessource(nom, "png");
    if (!chemin) continue;
    const auto octets = lireFichier(*chemin);
    if (!octets) continue;
    std::optional<NSBitmapImageRep> bitmap = NSBitmapImageRep::depuisDonnees(*octets);
    if (!bitmap) continue;
    // Declared 320 x 320 points whatever its pixel count, so every bitmap is a resolution of one
    // picture.
    bitmap->setSize(taillePastille);
    image.addRepresentation(std::move(*bitmap));
  }
  // Nothing loaded means no image, so the badge is not registered.
  if (image.representations().empty()) return std::nullopt;
  return image;
}

void enregistrerLesPastilles(FIFinderSyncController& controleur, const Bundle& bundle) {
  for (const Pastille pastille : allCases<Pastille>) {
    const std::optional<NSImage> image = imageDe(pastille, bundle);
    if (!image) continue;
    controleur.setBadgeImage(*image, std::string(libelle(pastille)),
                             std::string(rawValue(pastille)));
  }
}

}  // namespace mirune
