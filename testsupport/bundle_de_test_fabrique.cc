/*
 * Builds a bundle folder for tests from chained setters, then writes it in one go. ecrire() always
 * creates Contents. It writes Info.plist from raw bytes, or from the collected keys serialised by
 * libplist in XML or binary. It writes Entitlements.plist only when application groups were given,
 * and one file under Contents/Resources per resource. ecrireBundleDeLExtension() first adds every
 * file of a folder as a resource, then writes the bundle, then places the executable under
 * Contents/MacOS.
 */
#include "testsupport/bundle_de_test.h"
// Named so: a source ending in "_test.cc" would be taken for a test program.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>

#include "testsupport/dossier_temporaire.h"

namespace mirune::test {
namespace {

// Deleter for Plist: it frees the root node, and with it every item attached to it, on every
// return path.
struct LibererPlist {
  void operator()(plist_t racine) const { plist_free(racine); }
};
using Plist = std::unique_ptr<void, LibererPlist>;

// Copies libplist's buffer into a std::string and releases it with the free function that matches
// its format. The explicit length matters because binary output can contain zero bytes.
std::string serialiser(plist_t racine, BundleDeTest::Format format) {
  char* octets = nullptr;
  std::uint32_t longueur = 0;
  if (format == BundleDeTest::Format::binaire) {
    plist_to_bin(racine, &octets, &longueur);
    std::string texte(octets, longueur);
    plist_to_bin_free(octets);
    return texte;
  }
  plist_to_xml(racine, &octets, &longueur);
  std::string texte(octets, longueur);
  plist_to_xml_free(octets);
  return texte;
}

}  // namespace

BundleDeTest::BundleDeTest(std::string chemin) : chemin_(std::move(chemin)) {}

// Each key setter stores into valeurs_ under its plist key, so a later call for the same key
// replaces the earlier value. Returning *this lets the calls chain.
BundleDeTest& BundleDeTest::identifiant(std::string valeur) {
  valeurs_["CFBundleIdentifier"] = std::move(valeur);
  return *this;
}

BundleDeTest& BundleDeTest::version(std::string valeur) {
  valeurs_["CFBundleShortVersionString"] = std::move(valeur);
  return *this;
}

BundleDeTest& BundleDeTest::executable(std::string valeur) {
  valeurs_["CFBundleExecutable"] = std::move(valeur);
  return *this;
}

BundleDeTest& BundleDeTest::classePrincipale(std::string valeur) {
  classePrincipale_ = std::move(valeur);
  return *this;
}

BundleDeTest& BundleDeTest::valeur(std::string cle, std::variant<std::string, std::int64_t> v) {
  valeurs_[std::move(cle)] = std::move(v);
  return *this;
}

BundleDeTest& BundleDeTest::format(Format format) {
  format_ = format;
  return *this;
}

// When set, these bytes become Info.plist verbatim, and valeurs_, classePrincipale_ and format_
// are ignored for that file; format_ still applies to the entitlements.
BundleDeTest& BundleDeTest::infoPlistBrut(std::string octets) {
  infoBrut_ = std::move(octets);
  return *this;
}

// An empty vector still counts as given: it yields an Entitlements.plist holding an empty array.
BundleDeTest& BundleDeTest::groupes(std::vector<std::string> groupes) {
  groupes_ = std::move(groupes);
  return *this;
}

BundleDeTest& BundleDeTest::ressource(std::string nom, std::vector<std::uint8_t> octets) {
  ressources_[std::move(nom)] = std::move(octets);
  return *this;
}

// Copies the text's characters as bytes.
BundleDeTest& BundleDeTest::ressource(std::string nom, std::string_view texte) {
  return ressource(std::move(nom), std::vector<std::uint8_t>(texte.begin(), texte.end()));
}

std::string BundleDeTest::ecrire() const {
  std::error_code erreur;
  std::filesystem::create_directories(chemin_ + "/Contents", erreur);
  // The failure is reported, but writing goes on; each ecrireFichier then reports its own failure.
  if (erreur) ADD_FAILURE() << "dossier impossible : " << chemin_ << " : " << erreur.message();

  const std::string info = chemin_ + "/Contents/Info.plist";
  // Three cases: raw bytes, a built dictionary, or no Info.plist at all when neither keys nor a
  // principal class were given.
  if (infoBrut_) {
    ecrireFichier(info, *infoBrut_);
  } else if (!valeurs_.empty() || classePrincipale_) {
    Plist racine(plist_new_dict());
    for (const auto& [cle, v] : valeurs_) {
      if (const auto* texte = std::get_if<std::string>(&v)) {
        plist_dict_set_item(racine.get(), cle.c_str(), plist_new_string(texte->c_str()));
      } else {
        // Integers are stored as plist unsigned integers through a cast to 64 bits.
        plist_dict_set_item(racine.get(), cle.c_str(),
                            plist_new_uint(static_cast<std::uint64_t>(std::get<std::int64_t>(v))));
      }
    }
    if (classePrincipale_) {
      // Created bare; it passes to racine when set as an item, so it is freed with it.
      plist_t extension = plist_new_dict();
      plist_dict_set_item(extension, "NSExtensionPrincipalClass",
                          plist_new_string(classePrincipale_->c_str()));
      plist_dict_set_item(extension, "NSExtensionPointIdentifier",
                          plist_new_string("com.apple.FinderSync"));
      plist_dict_set_item(racine.get(), "NSExtension", extension);
    }
    ecrireFichier(info, serialiser(racine.get(), format_));
  }

  if (groupes_) {
    Plist racine(plist_new_dict());
    plist_t liste = plist_new_array();
    for (const std::string& groupe : *groupes_) {
      plist_array_append_item(liste, plist_new_string(groupe.c_str()));
    }
    plist_dict_set_item(racine.get(), "com.apple.security.application-groups", liste);
    ecrireFichier(chemin_ + "/Contents/Entitlements.plist", serialiser(racine.get(), format_));
  }

  // A name may contain slashes, since ecrireFichier creates the missing parent folders.
  for (const auto& [nom, octets] : ressources_) {
    ecrireFichier(chemin_ + "/Contents/Resources/" + nom, std::span<const std::uint8_t>(octets));
  }
  return chemin_;
}

std::string ecrireBundleDeLExtension(BundleDeTest& bundle, const std::string& pastilles,
                                     const std::string& executable) {
  // Each entry of the folder is read whole, in binary, and stored under its own file name.
  for (const auto& image : std::filesystem::directory_iterator(pastilles)) {
    std::ifstream flux(image.path(), std::ios::binary);
    std::vector<std::uint8_t> octets((std::istreambuf_iterator<char>(flux)), {});
    bundle.ressource(image.path().filename().string(), std::move(octets));
  }
  // The bundle is written before the executable is placed, so Contents already exists.
  const std::string chemin = bundle.ecrire();
  const std::filesystem::path cible = chemin + "/Contents/MacOS/MiruneFinder";
  std::filesystem::create_directories(cible.parent_path());
  std::error_code erreur;
  // A hard link avoids copying the program; when linking fails, copy_file is used instead, and it
  // throws if it fails too.
  std::filesystem::create_hard_link(executable, cible, erreur);
  if (erreur) std::filesystem::copy_file(executable, cible);
  return chemin;
}

}  // namespace mirune::test
