/*
 * Reads a bundle folder once into an immutable Bundle. Info.plist's top-level string values go
 * into a map, and the application-group strings of Entitlements.plist go into a vector. Later
 * lookups are answered from these, or by a stat for resources. The main bundle comes from
 * /proc/self/exe through bundleDeLExecutable and is kept in a process-wide ObjetDuProcessus whose
 * factory is deLExecutable.
 */
#include "platform/base/bundle.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/base/annotations.h"
#include "platform/base/fichiers.h"
#include "platform/base/verrou.h"

namespace mirune {
namespace {

constexpr std::size_t taillePlistMax = 1024 * 1024;
constexpr std::string_view cleIdentifiant = "CFBundleIdentifier";
constexpr const char* cleGroupes = "com.apple.security.application-groups";

struct LibererPlist {
  void operator()(plist_t racine) const { plist_free(racine); }
};
using Plist = std::unique_ptr<void, LibererPlist>;

bool utf8Valide(const char* texte, std::uint64_t longueur) {
  // U8_NEXT works on int32_t indexes, so longer text is refused instead of being cut short by the
  // conversion.
  if (longueur > static_cast<std::uint64_t>(INT32_MAX)) return false;
  const auto* octets = reinterpret_cast<const std::uint8_t*>(texte);
  const auto n = static_cast<std::int32_t>(longueur);
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(octets, i, n, c);
    // U8_NEXT yields a negative code point for an ill-formed sequence, including an encoded
    // surrogate.
    if (c < 0) return false;
  }
  return true;
}

// The text of a string node, when it is valid UTF-8.
std::optional<std::string> texteDe(plist_t noeud) {
  if (noeud == nullptr || plist_get_node_type(noeud) != PLIST_STRING) return std::nullopt;
  std::uint64_t longueur = 0;
  const char* texte = plist_get_string_ptr(noeud, &longueur);
  if (texte == nullptr || !utf8Valide(texte, longueur)) return std::nullopt;
  return std::string(texte, static_cast<std::size_t>(longueur));
}

// The property list at chemin when it is a dictionary.
Plist lireDictionnaire(const std::string& chemin) {
  const auto octets = lireFichier(chemin, taillePlistMax);
  // A missing or empty file is never handed to libplist; both give no dictionary.
  if (!octets || octets->empty()) return nullptr;
  plist_t racine = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(octets->data()),
                    static_cast<std::uint32_t>(octets->size()), &racine);
  // Wrapped before the type check, so a parsed root of any other type is freed too.
  Plist plist(racine);
  if (!plist || plist_get_node_type(plist.get()) != PLIST_DICT) return nullptr;
  return plist;
}

bool estUnDossier(const std::string& chemin) {
  struct stat etat {};
  return ::stat(chemin.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode);
}

std::string dossierParent(std::string_view chemin) {
  const auto barre = chemin.rfind('/');
  if (barre == std::string_view::npos) return {};
  if (barre == 0) return "/";
  return std::string(chemin.substr(0, barre));
}

std::optional<std::string> cheminDeLExecutable() {
  std::string tampon(4096, '\0');
  for (;;) {
    // readlink adds no terminator and truncates silently, so a result that fills the whole buffer
    // may be cut; the buffer then doubles and the call repeats.
    const ssize_t n = ::readlink("/proc/self/exe", tampon.data(), tampon.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < tampon.size()) {
      tampon.resize(static_cast<std::size_t>(n));
      return tampon;
    }
    // Doubling from 4096 reaches 1048576, where a buffer that is still full gives up.
    if (tampon.size() >= (std::size_t{1} << 20)) return std::nullopt;
    tampon.resize(tampon.size() * 2);
  }
}

}  // namespace

Bundle::Bundle(std::string chemin) : chemin_(std::move(chemin)) {}

std::shared_ptr<const Bundle> Bundle::ouvrir(std::string chemin) {
  // Absolute, non-empty and free of NUL bytes, since a NUL would cut the path short at the system
  // call.
  if (chemin.empty() || chemin.front() != '/' || chemin.find('\0') != std::string::npos) {
    return nullptr;
  }
  while (chemin.size() > 1 && chemin.back() == '/') chemin.pop_back();
  // Runs after the trailing slashes are dropped ("/a//" gives "/a", "/" stays), so chemin() is the
  // same whatever the slashes.
  if (!estUnDossier(chemin)) return nullptr;

  // Plain new, because the constructor is private.
  std::shared_ptr<Bundle> bundle(new Bundle(std::move(chemin)));
  if (Plist info = lireDictionnaire(bundle->chemin_ + "/Contents/Info.plist")) {
    plist_dict_iter iterateur = nullptr;
    plist_dict_new_iter(info.get(), &iterateur);
    for (;;) {
      char* cle = nullptr;
      plist_t valeur = nullptr;
      // The end of the iteration shows as a null value, and the key is freed on that round too.
      plist_dict_next_item(info.get(), iterateur, &cle, &valeur);
      if (valeur == nullptr) {
        std::free(cle);
        break;
      }
      if (cle != nullptr) {
        // A key seen twice keeps its last value; values that are not strings, or not valid UTF-8,
        // are skipped.
        if (auto texte = texteDe(valeur)) bundle->textes_.insert_or_assign(cle, std::move(*texte));
      }
      std::free(cle);
    }
    std::free(iterateur);
  }
  if (Plist droits = lireDictionnaire(bundle->chemin_ + "/Contents/Entitlements.plist")) {
    plist_t groupes = plist_dict_get_item(droits.get(), cleGroupes);
    if (groupes != nullptr && plist_get_node_type(groupes) == PLIST_ARRAY) {
      const std::uint32_t n = plist_array_get_size(groupes);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Items that are not valid strings are skipped, so positions in groupes_ can differ from
        // those in the array.
        if (auto groupe = texteDe(plist_array_get_item(groupes, i))) {
          bundle->groupes_.push_back(std::move(*groupe));
        }
      }
    }
  }
  return bundle;
}

std::shared_ptr<const Bundle> Bundle::principal() { return bundlePrincipalDuProcessus().actuel(); }

std::shared_ptr<const Bundle> Bundle::deLExecutable() {
  const std::optional<std::string> chemin = cheminDeLExecutable();
  if (chemin) {
    // Falls back when the path is not in a .app or .appex layout, or when that folder cannot be
    // opened.
    if (auto dossier = bundleDeLExecutable(*chemin)) {
      if (auto bundle = ouvrir(*dossier)) return bundle;
    }
  }
  // The fallback is the executable's folder with no values, or "" when /proc/self/exe could not be
  // read.
  return std::shared_ptr<const Bundle>(new Bundle(chemin ? dossierParent(*chemin) : ""));
}

ObjetDuProcessus<const Bundle>& bundlePrincipalDuProcessus() {
  // Never deleted, so it stays usable during static destruction.
  static auto& objet = *new ObjetDuProcessus<const Bundle>(&Bundle::deLExecutable);
  return objet;
}

std::optional<std::string> Bundle::identifiant() const { return valeurTexte(cleIdentifiant); }

std::optional<std::string> Bundle::valeurTexte(std::string_view cle) const {
  const auto trouvee = textes_.find(cle);
  if (trouvee == textes_.end()) return std::nullopt;
  return trouvee->second;
}

std::optional<std::string> Bundle::urlPourRessource(std::string_view nom,
                                                    std::string_view extension) const {
  // A bundle whose path is "" never finds a resource.
  if (chemin_.empty() || nom.empty()) return std::nullopt;
  std::string chemin = chemin_ + "/Contents/Resources/";
  chemin += nom;
  if (!extension.empty()) {
    chemin += '.';
    chemin += extension;
  }
  // A NUL would cut the path short at the system call.
  if (chemin.find('\0') != std::string::npos) return std::nullopt;
  struct stat etat {};
  if (::stat(chemin.c_str(), &etat) != 0 || !S_ISREG(etat.st_mode)) return std::nullopt;
  return chemin;
}

std::optional<std::string> bundleDeLExecutable(std::string_view executable) {
  if (executable.empty() || executable.front() != '/') return std::nullopt;
  // <P>/Contents/MacOS/<name>
  const auto barreNom = executable.rfind('/');
  // barreNom is never npos here because the path starts with '/'. A path ending in '/' has no
  // name.
  if (barreNom + 1 == executable.size()) return std::nullopt;  // no name
  std::string_view reste = executable.substr(0, barreNom);
  constexpr std::string_view suffixe = "/Contents/MacOS";
  if (!reste.ends_with(suffixe)) return std::nullopt;
  const std::string_view dossier = reste.substr(0, reste.size() - suffixe.size());
  if (dossier.empty()) return std::nullopt;
  // dossier starts with '/', so rfind succeeds: "/opt/Finder.appex" gives "Finder.appex".
  const std::string_view dernier = dossier.substr(dossier.rfind('/') + 1);
  for (const std::string_view extension : {std::string_view(".appex"), std::string_view(".app")}) {
    // Strictly longer than the extension, so a bare ".app" is refused.
    if (dernier.size() > extension.size() && dernier.ends_with(extension)) {
      return std::string(dossier);
    }
  }
  return std::nullopt;
}

}  // namespace mirune
