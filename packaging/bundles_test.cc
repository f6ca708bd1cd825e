// The bundles this build assembled (MIRUNE_BUNDLES): the application carries its
// extension where the extension looks for it, both describe themselves as the system
// expects, they agree on the identity and the group, and both signatures hold against the
// requirement texts the extension uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "extension/configuration.h"
#include "extension/ouverture.h"
#include "platform/base/bundle.h"
#include "platform/base/descripteur.h"
#include "platform/base/fichiers.h"
#include "platform/signature/exigence.h"
#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/signature_bundle.h"

namespace mirune {
namespace {

const std::string application = std::string(MIRUNE_BUNDLES) + "/Mirune.app";
const std::string extension = application + "/Contents/PlugIns/MiruneFinder.appex";

// NSExtension / <cle> of a bundle's Info.plist, when it is a string.
std::optional<std::string> valeurDeNSExtension(const std::string& bundle, const char* cle) {
  const auto octets = lireFichier(bundle + "/Contents/Info.plist", 1024 * 1024);
  if (!octets) return std::nullopt;
  plist_t racine = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(octets->data()),
                    static_cast<uint32_t>(octets->size()), &racine);
  const std::unique_ptr<void, void (*)(plist_t)> tenue(racine, &plist_free);
  if (racine == nullptr || plist_get_node_type(racine) != PLIST_DICT) return std::nullopt;
  const plist_t description = plist_dict_get_item(racine, "NSExtension");
  if (description == nullptr || plist_get_node_type(description) != PLIST_DICT) return std::nullopt;
  const plist_t valeur = plist_dict_get_item(description, cle);
  if (valeur == nullptr || plist_get_node_type(valeur) != PLIST_STRING) return std::nullopt;
  uint64_t longueur = 0;
  const char* texte = plist_get_string_ptr(valeur, &longueur);
  return std::string(texte, longueur);
}

Verification verifier(const std::string& bundle, const std::string& exigence) {
  const auto expression = exigence::analyser(exigence);
  if (!expression) return Verification::exigenceNonSatisfaite;
  const Descripteur dossier(::open(bundle.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return verifierBundle(dossier.get(), std::nullopt, *expression, PolitiqueDeConfiance::compilee());
}

TEST(BundlesConstruits, LApplicationPorteSonExtensionEtTousDeuxSAccordent) {
  const auto app = Bundle::ouvrir(application);
  const auto appex = Bundle::ouvrir(extension);
  ASSERT_TRUE(app && appex);
  const auto configuration = Configuration::depuisIdentifiant(appex->identifiant().value_or(""));
  ASSERT_TRUE(configuration) << appex->identifiant().value_or("(aucun identifiant)");

  // The extension opens the application three levels up, checking its identifier.
  EXPECT_EQ(applicationAutourDe(appex->chemin()), app->chemin());
  EXPECT_EQ(app->identifiant(), configuration->application);
  // The same group on both sides: the extension's entitlement, and the group the
  // application takes by default when it runs under its bundle's identifier.
  EXPECT_EQ(appex->groupesDApplication(), std::vector<std::string>{configuration->groupe});
  EXPECT_EQ(groupeParDefaut(app->identifiant()), configuration->groupe);

  EXPECT_EQ(app->valeurTexte("CFBundleExecutable"), "Mirune");
  EXPECT_EQ(appex->valeurTexte("CFBundleExecutable"), "MiruneFinder");
  EXPECT_EQ(valeurDeNSExtension(extension, "NSExtensionPrincipalClass"), "FinderSync");
  EXPECT_EQ(valeurDeNSExtension(extension, "NSExtensionPointIdentifier"), "com.apple.FinderSync");
  const auto version = appex->valeurTexte("CFBundleShortVersionString");
  ASSERT_TRUE(version);
  EXPECT_FALSE(version->empty());
  EXPECT_EQ(app->valeurTexte("CFBundleShortVersionString"), version);

  for (const char* identifiant : {"a-jour", "en-cours", "en-attente", "a-vous", "arretee"}) {
    for (const char* taille : {"32", "64", "128", "320"}) {
      const std::string nom = std::string("pastille-") + identifiant + "-" + taille;
      EXPECT_TRUE(appex->urlPourRessource(nom, "png")) << nom;
    }
  }
}

TEST(BundlesConstruits, LesSignaturesTiennentContreLesExigencesDeLExtension) {
  const auto appex = Bundle::ouvrir(extension);
  ASSERT_TRUE(appex);
  const auto configuration = Configuration::depuisIdentifiant(appex->identifiant().value_or(""));
  ASSERT_TRUE(configuration);
  EXPECT_EQ(verifier(extension, "identifier \"" + *appex->identifiant() + "\""),
            Verification::valide);
  if (!configuration->miseAuPoint && PolitiqueDeConfiance::compilee().nombreDeRacines() == 0) {
    GTEST_SKIP() << "signed with a certificate, but this build trusts no root: configure it with "
                    "MIRUNE_RACINES_DE_CONFIANCE naming the certificate's root";
  }
  EXPECT_EQ(verifier(application, configuration->exigenceApplication()), Verification::valide);
}

}  // namespace
}  // namespace mirune
