// ordreCroissant: the ascending byte order of many texts, as the tracking store sorts the
// keys of its items before sending them. Those keys share long beginnings (every path of a
// root begins with the root, and the items of a folder with the folder), so comparing them
// whole spends most of its time on bytes that decide nothing, and they arrive in the
// order in which a folder lists its items, an order for which the pivots of a plain
// introsort are often poor.
//
// Here each group of texts is ordered by the eight bytes that follow what the whole group
// has in common, taken as one integer, with a radix sort whose work does not depend on
// the order of arrival; only texts whose eight bytes are equal go on to the next eight.
// A pure function; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace mirune {

// The positions of the texts, ordered so that their texts ascend in byte order (unsigned
// bytes; a text comes before any longer text that begins with it). Equal texts keep no
// particular order among themselves. `depuis`: a number of first bytes that every text is
// known to share (and to hold), which are not read.
std::vector<std::uint32_t> ordreCroissant(std::span<const std::string_view> textes,
                                          std::size_t depuis = 0);

// How many first bytes `autre` has in common with `premiere`, counted up to `commun` at
// most (the caller's running count). The common case, where `autre` shares all of them,
// is one memcmp.
inline std::size_t enCommun(std::string_view premiere, std::string_view autre, std::size_t commun) {
  if (commun == 0) return 0;  // nothing to compare, and an empty view may have no data
  if (autre.size() >= commun && std::memcmp(autre.data(), premiere.data(), commun) == 0) {
    return commun;
  }
  autre = autre.substr(0, commun);
  return static_cast<std::size_t>(
      std::mismatch(autre.begin(), autre.end(), premiere.begin()).first - autre.begin());
}

}  // namespace mirune
