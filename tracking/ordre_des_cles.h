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

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mirune {

// The positions of the texts, ordered so that their texts ascend in byte order (unsigned
// bytes; a text comes before any longer text that begins with it). Equal texts keep no
// particular order among themselves.
std::vector<std::uint32_t> ordreCroissant(std::span<const std::string_view> textes);

}  // namespace mirune
