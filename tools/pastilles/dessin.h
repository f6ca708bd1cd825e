// The artwork of the five badges, drawn at build time into the twenty PNG files that the
// extension's bundle carries: a coloured disc in a white ring with a white glyph per
// state (a check mark for "a-jour", two circling arrows for "en-cours", a clock for
// "en-attente", an exclamation mark for "a-vous", a bar for "arretee").
//
// Shapes are described by signed distances and filled with their exact pixel coverage
// at the edge, so every size is anti-aliased and the output depends on nothing but the
// badge and the size. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/pastille.h"

namespace mirune {

// The pixel sizes drawn for every badge, in the order the extension loads them.
inline constexpr std::array<std::uint32_t, 4> taillesDesPastilles{32, 64, 128, 320};

// 8-bit RGBA with straight (not premultiplied) alpha, rows from the top.
struct ImageRGBA {
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
  std::vector<std::uint8_t> pixels;  // largeur * hauteur * 4 bytes
};

// The badge drawn in a square of `taille` pixels.
ImageRGBA dessinerPastille(Pastille pastille, std::uint32_t taille);

// The image as a PNG file (8-bit RGBA, no timestamp), or nothing if the encoder fails.
std::optional<std::vector<std::uint8_t>> encoderPng(const ImageRGBA& image);

// "pastille-<identifier>-<taille>.png", the name under which the extension finds it.
std::string nomDeFichierPastille(Pastille pastille, std::uint32_t taille);

}  // namespace mirune
