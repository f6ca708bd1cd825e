#include "tracking/ordre_des_cles.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

namespace mirune {
namespace {

struct Entree {
  std::uint64_t tete;  // eight bytes of the text, first byte highest
  std::uint32_t position;
};

// Groups this small are ordered by comparing their texts, and those up to the second
// bound by comparing their heads: a radix sort's counts would cost more than it saves.
constexpr std::size_t petitGroupe = 24;
constexpr std::size_t groupeMoyen = 256;

// The eight bytes of the text from `depuis`, as an integer that orders as they do, with
// zeros past the end of the text.
std::uint64_t teteDe(std::string_view texte, std::size_t depuis) {
  std::uint64_t tete = 0;
  if (texte.size() >= depuis + 8) {
    std::memcpy(&tete, texte.data() + depuis, 8);
    if constexpr (std::endian::native == std::endian::little) tete = __builtin_bswap64(tete);
    return tete;
  }
  for (std::size_t i = depuis; i < texte.size(); ++i) {
    tete |= std::uint64_t{static_cast<unsigned char>(texte[i])} << (8 * (7 - (i - depuis)));
  }
  return tete;
}

// Orders the group by head: a least-significant-digit radix sort, a byte at a time,
// skipping the bytes that every head shares.
void trierParTete(std::span<Entree> groupe, std::vector<Entree>& tampon) {
  if (groupe.size() <= groupeMoyen) {
    std::sort(groupe.begin(), groupe.end(),
              [](const Entree& a, const Entree& b) { return a.tete < b.tete; });
    return;
  }
  std::array<std::array<std::uint32_t, 256>, 8> comptes{};
  for (const Entree& e : groupe) {
    for (std::size_t octet = 0; octet < 8; ++octet)
      ++comptes[octet][(e.tete >> (8 * octet)) & 0xFF];
  }
  if (tampon.size() < groupe.size()) tampon.resize(groupe.size());
  Entree* de = groupe.data();
  Entree* vers = tampon.data();
  for (std::size_t octet = 0; octet < 8; ++octet) {
    std::array<std::uint32_t, 256>& places = comptes[octet];
    if (places[(de[0].tete >> (8 * octet)) & 0xFF] == groupe.size()) continue;
    std::uint32_t place = 0;
    for (std::uint32_t& compte : places) place += std::exchange(compte, place);
    for (std::size_t i = 0; i < groupe.size(); ++i) {
      vers[places[(de[i].tete >> (8 * octet)) & 0xFF]++] = de[i];
    }
    std::swap(de, vers);
  }
  if (de != groupe.data()) std::copy(de, de + groupe.size(), groupe.data());
}

// Orders a group of texts that all begin with the same `depuis` bytes.
void trier(std::span<Entree> groupe, std::size_t depuis, std::span<const std::string_view> textes,
           std::vector<Entree>& tampon) {
  const auto suite = [&](const Entree& e) {
    const std::string_view texte = textes[e.position];
    return texte.substr(std::min(depuis, texte.size()));
  };
  if (groupe.size() < 2) return;
  if (groupe.size() <= petitGroupe) {
    std::sort(groupe.begin(), groupe.end(),
              [&](const Entree& a, const Entree& b) { return suite(a) < suite(b); });
    return;
  }

  // What the whole group has in common decides nothing: the heads are taken after it.
  const std::string_view premiere = suite(groupe[0]);
  std::size_t commun = premiere.size();
  for (const Entree& e : groupe) {
    commun = enCommun(premiere, suite(e), commun);
    if (commun == 0) break;
  }
  const std::size_t debut = depuis + commun;
  for (Entree& e : groupe) e.tete = teteDe(textes[e.position], debut);
  trierParTete(groupe, tampon);

  // Texts of equal heads are ordered by what follows. Those that end within the head
  // begin every other text of the run (no longer one could match their padding otherwise
  // than by a prefix of itself), so they come first, the shorter before the longer.
  for (std::size_t i = 0; i < groupe.size();) {
    std::size_t j = i + 1;
    while (j < groupe.size() && groupe[j].tete == groupe[i].tete) ++j;
    if (j - i > 1) {
      const std::span<Entree> egaux = groupe.subspan(i, j - i);
      const auto finis = std::partition(egaux.begin(), egaux.end(), [&](const Entree& e) {
        return textes[e.position].size() <= debut + 8;
      });
      std::sort(egaux.begin(), finis, [&](const Entree& a, const Entree& b) {
        return textes[a.position].size() < textes[b.position].size();
      });
      trier(std::span<Entree>(finis, egaux.end()), debut + 8, textes, tampon);
    }
    i = j;
  }
}

}  // namespace

std::vector<std::uint32_t> ordreCroissant(std::span<const std::string_view> textes,
                                          std::size_t depuis) {
  std::vector<Entree> entrees(textes.size());
  for (std::size_t i = 0; i < textes.size(); ++i) {
    entrees[i].position = static_cast<std::uint32_t>(i);
  }
  std::vector<Entree> tampon;
  trier(entrees, depuis, textes, tampon);
  std::vector<std::uint32_t> ordre;
  ordre.reserve(entrees.size());
  for (const Entree& e : entrees) ordre.push_back(e.position);
  return ordre;
}

}  // namespace mirune
