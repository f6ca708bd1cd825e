/*
 * Reads and writes the code directory text. lireRepertoireDeCode first checks the size and the
 * bytes, then cuts the text into lines. It then reads the five fixed lines in order and every
 * later "file" line; fichierScelle cuts each sealed-file line, taking the size and the digest from
 * the right and handing the path to cheminScellable. ecrireRepertoireDeCode sorts the files,
 * builds the text and reads it back, and gives it only when the reading equals the directory it
 * was given. So the reader alone holds the rules, and any text that is written reads back the
 * same.
 */
#include "platform/signature/repertoire_de_code.h"

#include <algorithm>
#include <charconv>

namespace mirune {
namespace {

// Compared with the whole first line, so a trailing blank or another version number does not read.
constexpr std::string_view entete = "mirune-code-directory 1";
constexpr std::string_view prefixeExecutable = "Contents/MacOS/";

// Tab, CR, NUL and every byte above 0x7e (so any UTF-8 sequence) fail here.
bool imprimable(char c) { return c >= 0x20 && c <= 0x7e; }

std::optional<Empreinte> hexadecimal(std::string_view texte) {
  // Exactly 64 lower-case digits, two per byte, high digit first: "0123…" gives bytes 0x01, 0x23.
  // Upper-case is refused, so each digest has one spelling and the text written back is the text
  // read.
  if (texte.size() != 64) return std::nullopt;
  Empreinte empreinte{};
  for (std::size_t i = 0; i < empreinte.size(); ++i) {
    unsigned valeur = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = texte[2 * i + j];
      unsigned chiffre;
      if (c >= '0' && c <= '9') {
        chiffre = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        chiffre = static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
      valeur = valeur * 16 + chiffre;
    }
    empreinte[i] = static_cast<std::uint8_t>(valeur);
  }
  return empreinte;
}

// The inverse of hexadecimal, always lower-case, so a digest written by it reads back.
std::string versHexadecimal(const Empreinte& empreinte) {
  static constexpr char chiffres[] = "0123456789abcdef";
  std::string texte;
  for (std::uint8_t octet : empreinte) {
    texte.push_back(chiffres[octet >> 4]);
    texte.push_back(chiffres[octet & 0x0f]);
  }
  return texte;
}

std::optional<std::uint64_t> taille(std::string_view texte) {
  // A leading zero is refused except for "0" itself, so "01" and "1" cannot name the same size.
  // from_chars refuses "-1" for an unsigned type, and it refuses anything past
  // 18446744073709551615 as out of range.
  if (texte.empty() || (texte.size() > 1 && texte.front() == '0')) return std::nullopt;
  std::uint64_t valeur = 0;
  const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
  if (erreur != std::errc{} || fin != texte.data() + texte.size()) return std::nullopt;
  return valeur;
}

// "<path> <hex> <size>": the path may hold blanks, so the two other fields are cut from
// the right.
std::optional<FichierScelle> fichierScelle(std::string_view reste) {
  // Cut at the last blank: "Contents/a b <hex> 10" gives the size "10", then the digest, and
  // leaves the path "Contents/a b". A tab is no separator, so "x\t<hex> 1" finds no second blank
  // and fails.
  const std::size_t avantTaille = reste.rfind(' ');
  if (avantTaille == std::string_view::npos) return std::nullopt;
  const auto octets = taille(reste.substr(avantTaille + 1));
  reste = reste.substr(0, avantTaille);
  const std::size_t avantEmpreinte = reste.rfind(' ');
  if (avantEmpreinte == std::string_view::npos) return std::nullopt;
  const auto empreinte = hexadecimal(reste.substr(avantEmpreinte + 1));
  const std::string_view chemin = reste.substr(0, avantEmpreinte);
  // The size is parsed before the path is cut, but all three fields are checked together here.
  if (!octets || !empreinte || !cheminScellable(chemin)) return std::nullopt;
  return FichierScelle{std::string(chemin), *empreinte, *octets};
}

bool executableValide(std::string_view chemin) {
  // Only a slash after the prefix is refused. An empty name or ".." after "Contents/MacOS/" has
  // already failed cheminScellable in fichierScelle.
  return chemin.starts_with(prefixeExecutable) &&
         chemin.find('/', prefixeExecutable.size()) == std::string_view::npos;
}

bool fichierValide(const FichierScelle& fichier, const FichierScelle& executable) {
  const std::string_view chemin = fichier.chemin;
  // The prefix carries the slash, so only paths inside the signature folder are refused, not a
  // sibling whose name merely begins the same.
  const std::string dossier = std::string(RepertoireDeCode::dossierDeSignature) + "/";
  return !chemin.starts_with(dossier) && fichier.chemin != executable.chemin;
}

// Cuts the text into lines; every line, the last one included, must end with LF.
std::optional<std::vector<std::string_view>> lignes(std::string_view texte) {
  // Text without a final LF gives nothing. Empty text gives an empty list, which the caller
  // refuses for having fewer than five lines.
  std::vector<std::string_view> resultat;
  while (!texte.empty()) {
    const std::size_t fin = texte.find('\n');
    if (fin == std::string_view::npos) return std::nullopt;
    resultat.push_back(texte.substr(0, fin));
    texte.remove_prefix(fin + 1);
  }
  return resultat;
}

// The value after "<key> " on that line, or nothing.
std::optional<std::string_view> valeur(std::string_view ligne, std::string_view cle) {
  // One blank must follow the key. A second blank stays in the value (" cloud"), which the later
  // checks refuse. A key alone on its line gives nothing, and "identifier " gives an empty value.
  if (!ligne.starts_with(cle) || ligne.size() <= cle.size() || ligne[cle.size()] != ' ') {
    return std::nullopt;
  }
  return ligne.substr(cle.size() + 1);
}

}  // namespace

bool cheminScellable(std::string_view chemin) {
  // Each component is cut at '/'. "Contents/" ends in an empty component and "Contents//x" holds
  // one, so both fail, as do "." and "..".
  if (!chemin.starts_with("Contents/")) return false;
  for (char c : chemin) {
    if (!imprimable(c)) return false;
  }
  while (true) {
    const std::size_t barre = chemin.find('/');
    const std::string_view composant = chemin.substr(0, barre);
    if (composant.empty() || composant == "." || composant == "..") return false;
    if (barre == std::string_view::npos) return true;
    chemin.remove_prefix(barre + 1);
  }
}

bool identifiantValide(std::string_view identifiant) {
  if (identifiant.empty()) return false;
  return std::all_of(identifiant.begin(), identifiant.end(),
                     [](char c) { return imprimable(c) && c != ' '; });
}

std::optional<RepertoireDeCode> lireRepertoireDeCode(std::string_view texte) {
  // The size is checked before any byte is scanned, so an oversized text costs nothing more.
  if (texte.size() > RepertoireDeCode::tailleMax) return std::nullopt;
  for (char c : texte) {
    if (c != '\n' && !imprimable(c)) return std::nullopt;
  }
  const auto toutes = lignes(texte);
  // Five lines at least: the header and the four keys before any file.
  if (!toutes || toutes->size() < 5 || (*toutes)[0] != entete) return std::nullopt;

  RepertoireDeCode repertoire;
  const auto identifiant = valeur((*toutes)[1], "identifier");
  if (!identifiant || !identifiantValide(*identifiant)) return std::nullopt;
  repertoire.identifiant = std::string(*identifiant);

  const auto signature = valeur((*toutes)[2], "signature");
  // An absent value compares unequal to both words, so a missing or misspelt key falls through to
  // the refusal.
  if (signature == "adhoc") {
    repertoire.adhoc = true;
  } else if (signature == "cms") {
    repertoire.adhoc = false;
  } else {
    return std::nullopt;
  }
  if (valeur((*toutes)[3], "hash") != "sha256") return std::nullopt;

  const auto executable = valeur((*toutes)[4], "executable");
  if (!executable) return std::nullopt;
  auto scelle = fichierScelle(*executable);
  if (!scelle || !executableValide(scelle->chemin)) return std::nullopt;
  repertoire.executable = std::move(*scelle);

  // Every line after the fifth must be a "file" line, so a blank line or an unknown key stops the
  // reading.
  for (std::size_t i = 5; i < toutes->size(); ++i) {
    const auto fichier = valeur((*toutes)[i], "file");
    if (!fichier) return std::nullopt;
    auto lu = fichierScelle(*fichier);
    if (!lu || !fichierValide(*lu, repertoire.executable)) return std::nullopt;
    // std::string's operator< orders by bytes. Requiring the previous path to be strictly smaller
    // refuses both disorder and a repeated path.
    if (!repertoire.fichiers.empty() && !(repertoire.fichiers.back().chemin < lu->chemin)) {
      return std::nullopt;  // out of order, or repeated
    }
    repertoire.fichiers.push_back(std::move(*lu));
  }
  return repertoire;
}

std::optional<std::string> ecrireRepertoireDeCode(RepertoireDeCode repertoire) {
  // Sorting makes the text canonical. A repeated path survives the sort and makes the read-back
  // fail.
  std::sort(repertoire.fichiers.begin(), repertoire.fichiers.end(),
            [](const FichierScelle& a, const FichierScelle& b) { return a.chemin < b.chemin; });
  std::string texte(entete);
  texte += "\nidentifier " + repertoire.identifiant;
  texte += repertoire.adhoc ? "\nsignature adhoc" : "\nsignature cms";
  texte += "\nhash sha256";
  const auto ligne = [](const FichierScelle& fichier) {
    return fichier.chemin + " " + versHexadecimal(fichier.empreinte) + " " +
           std::to_string(fichier.taille) + "\n";
  };
  texte += "\nexecutable " + ligne(repertoire.executable);
  for (const FichierScelle& fichier : repertoire.fichiers) texte += "file " + ligne(fichier);
  // Reading back is the one check of every rule, so what is written always reads.
  if (lireRepertoireDeCode(texte) != repertoire) return std::nullopt;
  return texte;
}

}  // namespace mirune
