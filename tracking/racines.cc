#include "tracking/racines.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "platform/base/descripteur.h"
#include "platform/base/texte.h"
#include "protocol/protocole.h"

namespace mirune {
namespace {

// Whether the text holds fewer than two user-perceived characters. A second byte in
// ASCII always starts a second character, which spares the cluster count of ICU.
bool moinsDeDeuxCaracteres(std::string_view texte) {
  if (texte.size() < 2) return true;
  if (static_cast<unsigned char>(texte[1]) < 0x80) return false;
  return nombreDeCaracteres(texte) < 2;
}

using Forme = Racines::Canonique;

bool enAscii(std::string_view texte) {
  unsigned char ou = 0;
  for (const char c : texte) ou |= static_cast<unsigned char>(c);
  return ou < 0x80;
}

// The path less its one trailing "/" when, read byte by byte, it is absolute and its
// components are neither empty nor "." nor ".."; nothing otherwise. "/" can neither
// compose with a neighbour nor come out of a decomposition, so the components found here
// by bytes are those of the NFC form too.
std::optional<std::string_view> composantsCanoniques(std::string_view p) {
  if (p.empty() || p.front() != '/') return std::nullopt;
  if (p.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view reste = p.substr(1);
  if (reste.ends_with('/')) reste.remove_suffix(1);
  if (reste.empty()) return std::nullopt;
  for (std::size_t debut = 0;;) {
    const std::size_t fin = std::min(reste.find('/', debut), reste.size());
    const std::string_view morceau = reste.substr(debut, fin - debut);
    if (morceau.empty() || morceau == "." || morceau == "..") return std::nullopt;
    if (fin == reste.size()) break;
    debut = fin + 1;
  }
  return p.substr(0, 1 + reste.size());
}

// The canonical form with its key: the key, and the form exactly as received (less one
// trailing "/") only when it is spelt otherwise.
std::optional<Forme> forme(std::string_view p) {
  // In ASCII every byte is a character of its own and every text is its own NFC form:
  // neither ICU nor a second copy is needed.
  const bool ascii = enAscii(p);
  if (!ascii && !estUtf8Valide(p)) return std::nullopt;
  if (!ascii && moinsDeDeuxCaracteres(p)) return std::nullopt;
  const std::optional<std::string_view> chemin = composantsCanoniques(p);
  if (!chemin) return std::nullopt;
  if (ascii) return Forme{std::string(*chemin), {}};
  // The form given must itself be canonical: "/" and a combining mark, then a trailing
  // "/", is two characters, but once the "/" is removed only one is left.
  if (moinsDeDeuxCaracteres(*chemin)) return std::nullopt;
  std::optional<std::string> cle = formeComposee(*chemin);
  if (!cle) return std::nullopt;
  if (*cle == *chemin) return Forme{std::move(*cle), {}};
  return Forme{std::move(*cle), std::string(*chemin)};
}

bool contient(std::string_view racine, std::string_view chemin) {
  return chemin == racine || (chemin.size() > racine.size() && chemin.starts_with(racine) &&
                              chemin[racine.size()] == '/');
}

// The strings of the "racines" array of a roots file, or nothing when the document is
// not a valid roots file. "v" and "racines" must each occur exactly once.
std::optional<std::vector<std::string>> decoder(std::span<const char> octets) {
  // Nothing is not JSON (and the reader must not be handed a null buffer).
  if (octets.empty()) return std::nullopt;
  simdjson::dom::parser lecteur;
  simdjson::dom::element document;
  simdjson::dom::object objet;
  if (lecteur.parse(octets.data(), octets.size()).get(document) ||
      document.get_object().get(objet)) {
    return std::nullopt;
  }
  int versions = 0;
  int listes = 0;
  std::int64_t version = 0;
  simdjson::dom::array racines;
  for (auto [nom, valeur] : objet) {
    if (nom == "v") {
      if (++versions > 1 || valeur.get_int64().get(version)) return std::nullopt;
    } else if (nom == "racines") {
      if (++listes > 1 || valeur.get_array().get(racines)) return std::nullopt;
    }
  }
  if (versions != 1 || listes != 1 || version != Protocole::version) return std::nullopt;

  std::vector<std::string> chemins;
  for (simdjson::dom::element element : racines) {
    std::string_view chemin;
    if (element.get_string().get(chemin)) return std::nullopt;
    chemins.emplace_back(chemin);
  }
  return chemins;
}

}  // namespace

Racines::Racines(std::vector<std::string> chemins) {
  chemins_.reserve(chemins.size());
  cles_.reserve(chemins.size());
  for (const std::string& chemin : chemins) {
    if (std::optional<Forme> f = forme(chemin)) {
      chemins_.emplace_back(f->chemin());
      cles_.push_back(std::move(f->cle));
    }
  }
}

std::optional<std::string> Racines::canonique(std::string_view chemin) {
  std::optional<Forme> f = forme(chemin);
  if (!f) return std::nullopt;
  return f->autreEcriture.empty() ? std::move(f->cle) : std::move(f->autreEcriture);
}

std::optional<Racines::Canonique> Racines::formeCanonique(std::string_view chemin) {
  return forme(chemin);
}

// The common case of every badge request, so it reads eight bytes at a time and makes
// none of the copies of the full rule.
bool Racines::estSaPropreCle(std::string_view chemin) {
  // A trailing "/" is removed by the canonical form: the path would not be its own.
  if (chemin.size() < 2 || chemin.front() != '/' || chemin.back() == '/') return false;
  constexpr std::uint64_t hauts = 0x8080808080808080u;
  constexpr std::uint64_t uns = 0x0101010101010101u;
  std::size_t i = 0;
  for (; i + 8 <= chemin.size(); i += 8) {
    std::uint64_t mot = 0;
    std::memcpy(&mot, chemin.data() + i, sizeof mot);
    // A byte above 0x7F sets its high bit; in a word without one, a NUL byte is the
    // lowest whose high bit subtracting one sets.
    if (((mot | (mot - uns)) & hauts) != 0) return false;
  }
  for (; i < chemin.size(); ++i) {
    const auto octet = static_cast<unsigned char>(chemin[i]);
    if (octet == 0 || octet >= 0x80) return false;
  }
  // No component is empty, "." or "..": each "/" is found from the one before it (a
  // memchr, not a test per byte), and the component between them checked.
  for (std::size_t j = 0; j != std::string_view::npos;) {
    const std::size_t k = chemin.find('/', j + 1);
    const std::string_view composant =
        chemin.substr(j + 1, k == std::string_view::npos ? k : k - j - 1);
    if (composant.empty() || composant == "." || composant == "..") return false;
    j = k;
  }
  return true;
}

std::optional<std::string> Racines::cle(std::string_view chemin) {
  std::optional<Forme> f = forme(chemin);
  if (!f) return std::nullopt;
  return std::move(f->cle);
}

bool Racines::porteLaCle(std::string_view cle) const {
  return std::any_of(cles_.begin(), cles_.end(),
                     [cle](const std::string& racine) { return contient(racine, cle); });
}

std::optional<std::string> Racines::racine(std::string_view de) const {
  const std::optional<std::string> c = cle(de);
  if (!c) return std::nullopt;
  std::optional<std::size_t> choisie;
  std::size_t longueurChoisie = 0;
  for (std::size_t i = 0; i < cles_.size(); ++i) {
    if (!contient(cles_[i], *c)) continue;
    // Nested roots are rare: count characters only when two roots compete.
    if (!choisie) {
      choisie = i;
      continue;
    }
    if (longueurChoisie == 0) longueurChoisie = nombreDeCaracteres(cles_[*choisie]);
    const std::size_t longueur = nombreDeCaracteres(cles_[i]);
    if (longueur > longueurChoisie) {
      choisie = i;
      longueurChoisie = longueur;
    }
  }
  if (!choisie) return std::nullopt;
  return chemins_[*choisie];
}

std::vector<std::string> Racines::surveilles(std::optional<std::string_view> maison) const {
  std::vector<std::pair<std::string, std::string>> candidats;  // (path, key)
  for (std::size_t i = 0; i < chemins_.size(); ++i) candidats.emplace_back(chemins_[i], cles_[i]);
  if (maison) {
    if (std::optional<Forme> f = forme(*maison)) {
      candidats.emplace_back(std::string(f->chemin()), std::move(f->cle));
    }
  }
  candidats.emplace_back("/Volumes", "/Volumes");

  std::vector<std::string> dossiers;
  std::unordered_set<std::string> vus;
  for (auto& [chemin, cleDuChemin] : candidats) {
    if (vus.insert(std::move(cleDuChemin)).second) dossiers.push_back(std::move(chemin));
  }
  return dossiers;
}

Racines Racines::lire(std::optional<std::span<const char>> octets) {
  if (!octets) return Racines();
  return lireValide(*octets).value_or(Racines());
}

std::optional<Racines> Racines::lireValide(std::span<const char> octets) {
  std::optional<std::vector<std::string>> chemins = decoder(octets);
  if (!chemins) return std::nullopt;
  return Racines(std::move(*chemins));
}

Racines Racines::lireFichier(const std::string& chemin) {
  Descripteur fichier(::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fichier.valide()) return Racines();
  struct stat etat {};
  if (::fstat(fichier.get(), &etat) != 0 || !S_ISREG(etat.st_mode) || etat.st_size < 0 ||
      static_cast<std::size_t>(etat.st_size) > fichierMax) {
    return Racines();
  }
  // One byte more than the size just seen: a file that grew since fstat() shows it.
  std::vector<char> tampon(static_cast<std::size_t>(etat.st_size) + 1);
  const ssize_t lus = ::read(fichier.get(), tampon.data(), tampon.size());
  if (lus < 0 || static_cast<std::size_t>(lus) > fichierMax) return Racines();
  fichier.fermer();
  return lire(std::span<const char>(tampon.data(), static_cast<std::size_t>(lus)));
}

}  // namespace mirune
