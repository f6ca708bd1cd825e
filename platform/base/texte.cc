#include "platform/base/texte.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace mirune {
namespace {

// ICU measures texts in int32_t; longer texts are refused rather than cut.
bool tientDansIcu(std::string_view texte) {
  return texte.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

bool octetsSous(std::string_view texte, unsigned char borne) {
  return std::all_of(texte.begin(), texte.end(),
                     [borne](char c) { return static_cast<unsigned char>(c) < borne; });
}

std::size_t nombreDePointsDeCode(std::string_view texte) {
  return static_cast<std::size_t>(std::count_if(texte.begin(), texte.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The character iterator is not safe to share between threads: one per thread, made on
// first use. A failed creation is not remembered, so a later call tries again.
icu::BreakIterator* iterateurDeCaracteres() {
  thread_local std::unique_ptr<icu::BreakIterator> iterateur;
  if (!iterateur) {
    UErrorCode statut = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> nouveau(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), statut));
    if (U_SUCCESS(statut)) iterateur = std::move(nouveau);
  }
  return iterateur.get();
}

}  // namespace

bool estUtf8Valide(std::string_view texte) {
  if (!tientDansIcu(texte)) return false;
  const auto* octets = reinterpret_cast<const std::uint8_t*>(texte.data());
  const auto longueur = static_cast<std::int32_t>(texte.size());
  std::int32_t i = 0;
  while (i < longueur) {
    UChar32 c;
    U8_NEXT(octets, i, longueur, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8AvecRemplacements(std::string_view texte) {
  if (estUtf8Valide(texte)) return std::string(texte);
  std::string resultat;
  resultat.reserve(texte.size() + 8);
  std::size_t i = 0;
  while (i < texte.size()) {
    const auto octet = [&](std::size_t j) { return static_cast<std::uint8_t>(texte[j]); };
    const std::uint8_t premier = octet(i);
    // The length the first byte announces, and the range of the second byte that keeps
    // the sequence well-formed (no overlong form, no surrogate, nothing past U+10FFFF).
    std::size_t longueur = 0;
    std::uint8_t bas = 0x80;
    std::uint8_t haut = 0xBF;
    if (premier < 0x80) {
      longueur = 1;
    } else if (premier >= 0xC2 && premier <= 0xDF) {
      longueur = 2;
    } else if (premier >= 0xE0 && premier <= 0xEF) {
      longueur = 3;
      if (premier == 0xE0) bas = 0xA0;
      if (premier == 0xED) haut = 0x9F;
    } else if (premier >= 0xF0 && premier <= 0xF4) {
      longueur = 4;
      if (premier == 0xF0) bas = 0x90;
      if (premier == 0xF4) haut = 0x8F;
    }
    // The maximal subpart: as many bytes as continue the sequence well.
    std::size_t lus = 1;
    while (longueur > 1 && lus < longueur && i + lus < texte.size()) {
      const std::uint8_t suivant = octet(i + lus);
      const bool permis =
          lus == 1 ? suivant >= bas && suivant <= haut : suivant >= 0x80 && suivant <= 0xBF;
      if (!permis) break;
      ++lus;
    }
    if (longueur != 0 && lus == longueur) {
      resultat.append(texte.substr(i, lus));
    } else {
      resultat += "\xEF\xBF\xBD";  // U+FFFD
    }
    i += lus;
  }
  return resultat;
}

std::optional<std::string> formeComposee(std::string_view texte) {
  if (!estUtf8Valide(texte)) return std::nullopt;
  // Below 0xCC every lead byte starts a code point under U+0300, before the first
  // combining mark: such a text is already in NFC.
  if (octetsSous(texte, 0xCC)) return std::string(texte);

  // ICU makes its instance once behind its own atomics; taking it through a static of ours
  // as well orders its first use with every other thread's in a way ThreadSanitizer sees.
  static const icu::Normalizer2* const nfc = [] {
    UErrorCode erreur = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(erreur);
    return U_FAILURE(erreur) ? nullptr : instance;
  }();
  if (nfc == nullptr) return std::nullopt;
  UErrorCode statut = U_ZERO_ERROR;
  std::string composee;
  icu::StringByteSink<std::string> puits(&composee, static_cast<std::int32_t>(texte.size()));
  nfc->normalizeUTF8(0, icu::StringPiece(texte.data(), static_cast<std::int32_t>(texte.size())),
                     puits, nullptr, statut);
  if (U_FAILURE(statut)) return std::nullopt;
  return composee;
}

std::size_t nombreDeCaracteres(std::string_view texte) {
  // In ASCII every byte is a cluster of its own, except that "\r\n" makes one.
  if (octetsSous(texte, 0x80) && texte.find('\r') == std::string_view::npos) {
    return texte.size();
  }
  icu::BreakIterator* iterateur = iterateurDeCaracteres();
  if (iterateur == nullptr || !tientDansIcu(texte)) return nombreDePointsDeCode(texte);

  UErrorCode statut = U_ZERO_ERROR;
  UText source = UTEXT_INITIALIZER;
  utext_openUTF8(&source, texte.data(), static_cast<std::int64_t>(texte.size()), &statut);
  if (U_SUCCESS(statut)) iterateur->setText(&source, statut);
  std::size_t nombre = 0;
  if (U_SUCCESS(statut)) {
    iterateur->first();
    while (iterateur->next() != icu::BreakIterator::DONE) ++nombre;
  }
  // The iterator keeps a shallow clone of the text: leave it on an empty text that
  // lives for ever, so that nothing points into the caller's bytes after this call.
  UErrorCode sansEffet = U_ZERO_ERROR;
  UText vide = UTEXT_INITIALIZER;
  utext_openUTF8(&vide, "", 0, &sansEffet);
  if (U_SUCCESS(sansEffet)) iterateur->setText(&vide, sansEffet);
  utext_close(&vide);
  utext_close(&source);
  return U_SUCCESS(statut) ? nombre : nombreDePointsDeCode(texte);
}

}  // namespace mirune
