// Canonical text for paths: the comparison that treats canonically equivalent Unicode
// texts as equal (a decomposed "é" equals the precomposed one), code-point order, and
// the length of a text in user-perceived characters (extended grapheme clusters).
//
// Two texts are canonically equivalent exactly when their NFC forms are equal byte for
// byte, so a caller compares or orders the results of formeComposee() as plain strings:
// the byte order of UTF-8 is the order of Unicode code points.
//
// Every function may be called from any thread at the same time; each thread keeps its
// own character iterator. Nothing here throws or aborts on a failure of ICU.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirune {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// beyond U+10FFFF, no truncated sequence). U+0000 is well-formed.
bool estUtf8Valide(std::string_view texte);

// The text with each ill-formed part of it (a maximal subpart, as Unicode counts them)
// replaced by U+FFFD, so that it can be written where only UTF-8 is allowed; a
// well-formed text comes back unchanged.
std::string utf8AvecRemplacements(std::string_view texte);

// The NFC form of a UTF-8 text. Nothing for ill-formed UTF-8, which has no canonical
// form (ICU would pass the bad bytes through unchanged and so make two different byte
// strings compare equal or unequal by accident), and nothing if ICU itself fails.
std::optional<std::string> formeComposee(std::string_view texte);

// The number of extended grapheme clusters in a UTF-8 text: "é" counts 1 whether
// precomposed or written as "e" and a combining accent; "\r\n" counts 1. An ill-formed
// byte sequence counts as one character (ICU reads it as U+FFFD). Should ICU fail, the
// count falls back to the number of code points.
std::size_t nombreDeCaracteres(std::string_view texte);

}  // namespace mirune
