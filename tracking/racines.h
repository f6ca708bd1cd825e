// Racines: the synced roots, the folders that the desktop application synchronises and
// inside which badges and menu items apply, held as an immutable value. It also fixes
// the canonical form in which every path of the extension is compared, the rule that
// finds the root containing a path, the folders given to the Finder to watch, and the
// reading of the roots file "racines.json" that the application writes.
//
// A value may be shared between threads once built. lireFichier() does blocking file
// input on its caller's thread and takes no lock.
//
// Paths are kept exactly as received. They are compared through their NFC form, so
// that canonically equivalent spellings (a decomposed "é" and a precomposed one) are
// the same path; lengths are counted in user-perceived characters. A text that is not
// well-formed UTF-8 has no canonical form: it cannot be compared that way.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

class Racines {
 public:
  // The largest roots file, in bytes, that is read.
  static constexpr std::size_t fichierMax = 262144;

  // No roots.
  Racines() = default;
  // The canonical form of each string that has one, in the given order, repeats
  // included; strings without a canonical form are dropped.
  explicit Racines(std::vector<std::string> chemins);

  // The roots, each in canonical form, in the order received.
  const std::vector<std::string>& chemins() const { return chemins_; }

  // The canonical form of a path: absolute, without an empty, "." or ".." component,
  // without a trailing "/" (one is removed), without NUL, in well-formed UTF-8. Nothing
  // for any other text: doubtful paths are refused, never repaired.
  static std::optional<std::string> canonique(std::string_view chemin);

  // The key under which a canonical path is compared: its NFC form. Two canonical paths
  // are equal exactly when their keys are equal, and the byte order of keys is the
  // order of Unicode code points. A key is itself a canonical path, with its "/" at the
  // same places. Nothing when the path has no canonical form.
  static std::optional<std::string> cle(std::string_view chemin);

  // Both at once, for a caller that keeps the path as received and compares by key. The
  // form as received is kept apart only when it differs from its key, which no ASCII path
  // does.
  struct Canonique {
    std::string cle;
    std::string autreEcriture;  // empty when the canonical form is its key
    std::string_view chemin() const { return autreEcriture.empty() ? cle : autreEcriture; }
  };
  static std::optional<Canonique> formeCanonique(std::string_view chemin);
  // Whether the path is in ASCII and already in canonical form (no trailing "/" to
  // remove): it is then its own key and its own canonical form, with no copy to make. A
  // path for which this is false may still have a canonical form.
  static bool estSaPropreCle(std::string_view chemin);

  // The root that contains the path or is the path (the longest in characters, the first
  // in list order among equals), as stored; nothing when no root does.
  std::optional<std::string> racine(std::string_view de) const;
  bool porte(std::string_view chemin) const { return racine(chemin).has_value(); }
  // Whether a root contains the path of that key (a key of cle(), taken as it is).
  bool porteLaCle(std::string_view cle) const;

  // The folders to watch: the roots, then the canonical home folder when given and
  // canonical, then "/Volumes", each path once (first occurrence kept). Never empty.
  std::vector<std::string> surveilles(std::optional<std::string_view> maison) const;

  // The roots read from the content of a roots file; empty roots when it is absent or
  // not one JSON object whose "v" is the integer 1 and whose "racines" is an array of
  // strings. Each of these two members must occur once: a file that gives one of them
  // twice is refused. A version written 1.0 or 1e0 is not an integer and is refused.
  static Racines lire(std::optional<std::span<const char>> octets);
  // The same reading, but nothing instead of empty roots when the content is not a valid
  // roots file: for a caller that must tell a file that lists no folder from a damaged one.
  static std::optional<Racines> lireValide(std::span<const char> octets);

  // The roots read from the file at that path, or empty roots when the file is missing,
  // a symbolic link, not a regular file, larger than fichierMax, unreadable or invalid.
  static Racines lireFichier(const std::string& chemin);

  // Same number of roots, and canonically equal roots position by position.
  friend bool operator==(const Racines& a, const Racines& b) { return a.cles_ == b.cles_; }

 private:
  std::vector<std::string> chemins_;
  std::vector<std::string> cles_;  // cle() of each root, position by position
};

}  // namespace mirune
