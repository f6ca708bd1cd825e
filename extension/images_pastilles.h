// The badge images: for each of the five badges, the image the Finder draws, made of the
// PNG files "pastille-<identifier>-<size>.png" (sizes 32, 64, 128 and 320) found among a
// bundle's resources, and their registration with the Finder's controller.
//
// Called once, by FinderSync's constructor on the host's thread, with the extension's
// own bundle; free functions with no state, safe from any thread. Every failure is
// silent and local to one file: a missing, unreadable or undecodable file only leaves
// out that size, and a badge with none of its files is not registered at all.
#pragma once

#include <optional>

#include "platform/base/bundle.h"
#include "platform/hote/finder_sync.h"
#include "platform/hote/image.h"
#include "protocol/pastille.h"

namespace mirune {

// The image of one badge: nominal size 320 x 320 points, with one bitmap per loadable
// file, in the order 32, 64, 128, 320, each declared 320 x 320 points whatever its pixel
// size (the files are resolutions of one picture). Nothing when no file could be loaded.
std::optional<NSImage> imageDe(Pastille pastille, const Bundle& bundle);

// Hands each badge that has an image to the controller, with its label and identifier,
// in the order aJour, enCours, enAttente, aVous, arretee. Badges without an image are
// skipped, and nothing is logged.
void enregistrerLesPastilles(FIFinderSyncController& controleur, const Bundle& bundle);

}  // namespace mirune
