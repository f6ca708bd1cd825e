#include "tools/pastilles/dessin.h"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace mirune {

namespace {

// Geometry in a unit square (x to the right, y downwards); distances are negative
// inside a shape, in units of the square's side.
struct Point {
  double x;
  double y;
};

Point moins(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double longueur(Point v) { return std::hypot(v.x, v.y); }
double scalaire(Point a, Point b) { return a.x * b.x + a.y * b.y; }

double distanceAuSegment(Point p, Point a, Point b) {
  const Point ab = moins(b, a);
  const Point ap = moins(p, a);
  const double t = std::clamp(scalaire(ap, ab) / scalaire(ab, ab), 0.0, 1.0);
  return longueur({ap.x - t * ab.x, ap.y - t * ab.y});
}

double disque(Point p, Point centre, double rayon) { return longueur(moins(p, centre)) - rayon; }

// A stroke with round ends from a to b.
double trait(Point p, Point a, Point b, double epaisseur) {
  return distanceAuSegment(p, a, b) - epaisseur / 2;
}

double anneau(Point p, Point centre, double rayon, double epaisseur) {
  return std::abs(longueur(moins(p, centre)) - rayon) - epaisseur / 2;
}

Point surLeCercle(Point centre, double rayon, double angle) {
  return {centre.x + rayon * std::cos(angle), centre.y + rayon * std::sin(angle)};
}

// A stroke along the circle from angle `debut` to angle `fin` (radians, debut < fin,
// both within [-pi, pi]: clockwise on screen since y goes down), with round ends.
double arc(Point p, Point centre, double rayon, double debut, double fin, double epaisseur) {
  const double angle = std::atan2(p.y - centre.y, p.x - centre.x);
  if (angle >= debut && angle <= fin) return anneau(p, centre, rayon, epaisseur);
  const double versDebut = longueur(moins(p, surLeCercle(centre, rayon, debut)));
  const double versFin = longueur(moins(p, surLeCercle(centre, rayon, fin)));
  return std::min(versDebut, versFin) - epaisseur / 2;
}

double triangle(Point p, Point a, Point b, Point c) {
  const double bord = std::min(
      {distanceAuSegment(p, a, b), distanceAuSegment(p, b, c), distanceAuSegment(p, c, a)});
  const auto cote = [&](Point u, Point v) {
    return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
  };
  const double s1 = cote(a, b);
  const double s2 = cote(b, c);
  const double s3 = cote(c, a);
  const bool dedans = (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
  return dedans ? -bord : bord;
}

// The arrowhead at the clockwise end of an arc of the circle, pointing onwards.
double pointeDeFleche(Point p, Point centre, double rayon, double angle, double taille) {
  const Point base = surLeCercle(centre, rayon, angle);
  const Point radial{std::cos(angle), std::sin(angle)};
  const Point tangente{-std::sin(angle), std::cos(angle)};
  const Point pointe{base.x + tangente.x * taille, base.y + tangente.y * taille};
  const Point exterieur{base.x + radial.x * taille * 0.85, base.y + radial.y * taille * 0.85};
  const Point interieur{base.x - radial.x * taille * 0.85, base.y - radial.y * taille * 0.85};
  return triangle(p, pointe, exterieur, interieur);
}

constexpr Point centre{0.5, 0.5};
constexpr double degre = std::numbers::pi / 180;

// The white glyph of each badge, as one signed distance.
double glyphe(Pastille pastille, Point p) {
  switch (pastille) {
    case Pastille::aJour:  // a check mark
      return std::min(trait(p, {0.30, 0.51}, {0.44, 0.65}, 0.095),
                      trait(p, {0.44, 0.65}, {0.71, 0.37}, 0.095));
    case Pastille::enCours: {  // two arrows chasing each other round the circle
      constexpr double rayon = 0.2;
      constexpr double epaisseur = 0.075;
      constexpr double fleche = 0.1;
      return std::min({arc(p, centre, rayon, -165 * degre, -40 * degre, epaisseur),
                       pointeDeFleche(p, centre, rayon, -40 * degre, fleche),
                       arc(p, centre, rayon, 15 * degre, 140 * degre, epaisseur),
                       pointeDeFleche(p, centre, rayon, 140 * degre, fleche)});
    }
    case Pastille::enAttente:  // a clock showing three o'clock
      return std::min({anneau(p, centre, 0.215, 0.06), trait(p, centre, {0.5, 0.36}, 0.065),
                       trait(p, centre, {0.61, 0.5}, 0.065)});
    case Pastille::aVous:  // an exclamation mark: the user has to choose
      return std::min(trait(p, {0.5, 0.29}, {0.5, 0.55}, 0.105), disque(p, {0.5, 0.695}, 0.058));
    case Pastille::arretee:  // a bar, as on a no-entry sign
      return trait(p, {0.31, 0.5}, {0.69, 0.5}, 0.12);
  }
  return 1;  // no glyph
}

struct Couleur {
  double r;
  double g;
  double b;
  double a = 1;
};

Couleur fond(Pastille pastille) {
  switch (pastille) {
    case Pastille::aJour:
      return {0x2e / 255.0, 0x9d / 255.0, 0x4f / 255.0};
    case Pastille::enCours:
      return {0x1a / 255.0, 0x73 / 255.0, 0xe8 / 255.0};
    case Pastille::enAttente:
      return {0x7a / 255.0, 0x82 / 255.0, 0x8a / 255.0};
    case Pastille::aVous:
      return {0xe3 / 255.0, 0x74 / 255.0, 0x00 / 255.0};
    case Pastille::arretee:
      return {0xd3 / 255.0, 0x2f / 255.0, 0x2f / 255.0};
  }
  return {0, 0, 0, 0};
}

constexpr Couleur blanc{1, 1, 1};
constexpr Couleur ombre{0, 0, 0, 0.25};  // a faint edge that keeps the ring visible on white

// The part of a pixel covered by a shape whose signed distance at the pixel's centre is
// `distance` pixels: 1 well inside, 0 well outside, linear across the one-pixel edge.
double couverture(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

// A pixel being composed, premultiplied.
struct Pixel {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;

  void poser(Couleur c, double part) {
    const double alpha = c.a * part;
    r = c.r * alpha + r * (1 - alpha);
    g = c.g * alpha + g * (1 - alpha);
    b = c.b * alpha + b * (1 - alpha);
    a = alpha + a * (1 - alpha);
  }
};

std::uint8_t octet(double valeur) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(valeur, 0.0, 1.0) * 255));
}

struct ContexteSpng {
  void operator()(spng_ctx* contexte) const { spng_ctx_free(contexte); }
};

}  // namespace

ImageRGBA dessinerPastille(Pastille pastille, std::uint32_t taille) {
  ImageRGBA image{taille, taille, std::vector<std::uint8_t>(std::size_t{taille} * taille * 4)};
  const double cote = taille;
  const Couleur couleur = fond(pastille);
  for (std::uint32_t y = 0; y < taille; ++y) {
    for (std::uint32_t x = 0; x < taille; ++x) {
      const Point p{(x + 0.5) / cote, (y + 0.5) / cote};
      Pixel pixel;
      pixel.poser(ombre, couverture(disque(p, centre, 0.49) * cote));
      pixel.poser(blanc, couverture(disque(p, centre, 0.465) * cote));
      pixel.poser(couleur, couverture(disque(p, centre, 0.405) * cote));
      pixel.poser(blanc, couverture(glyphe(pastille, p) * cote));

      std::uint8_t* sortie = &image.pixels[(std::size_t{y} * taille + x) * 4];
      if (pixel.a > 0) {
        sortie[0] = octet(pixel.r / pixel.a);
        sortie[1] = octet(pixel.g / pixel.a);
        sortie[2] = octet(pixel.b / pixel.a);
      }
      sortie[3] = octet(pixel.a);
    }
  }
  return image;
}

std::optional<std::vector<std::uint8_t>> encoderPng(const ImageRGBA& image) {
  if (image.pixels.size() != std::size_t{image.largeur} * image.hauteur * 4) return std::nullopt;
  std::unique_ptr<spng_ctx, ContexteSpng> contexte(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!contexte) return std::nullopt;
  spng_ihdr entete{};
  entete.width = image.largeur;
  entete.height = image.hauteur;
  entete.bit_depth = 8;
  entete.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (spng_set_option(contexte.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
      spng_set_ihdr(contexte.get(), &entete) != 0 ||
      spng_encode_image(contexte.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0) {
    return std::nullopt;
  }
  std::size_t longueurPng = 0;
  int erreur = 0;
  // The buffer is the caller's, allocated with malloc (the context's default allocator).
  std::unique_ptr<void, decltype(&std::free)> tampon(
      spng_get_png_buffer(contexte.get(), &longueurPng, &erreur), &std::free);
  if (!tampon || erreur != 0) return std::nullopt;
  const auto* debut = static_cast<const std::uint8_t*>(tampon.get());
  return std::vector<std::uint8_t>(debut, debut + longueurPng);
}

std::string nomDeFichierPastille(Pastille pastille, std::uint32_t taille) {
  return "pastille-" + std::string(rawValue(pastille)) + "-" + std::to_string(taille) + ".png";
}

}  // namespace mirune
