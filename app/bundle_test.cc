// The program run from inside its signed bundle passes the extension's real peer check
// (same user, code signature of the running executable); run from anywhere else it does
// not. The bundle is signed ad hoc here, which satisfies identifier clauses only: the
// debug variant's requirement.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/client_de_test.h"
#include "app/mirune_de_test.h"
#include "link/lien.h"
#include "platform/signature/signature_bundle.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pki_de_test.h"

namespace mirune {
namespace {

constexpr const char* kIdentifiant = "cloud.mirune.bureau";

class BundleSigne : public ::testing::Test {
 protected:
  BundleSigne() { std::filesystem::create_directories(racine_); }

  // Runs `executable` until it listens; the connection to it, or an invalid one.
  std::unique_ptr<test::ClientDeTest> lancer(const std::string& executable) {
    mirune_ = std::make_unique<test::Mirune>(
        std::vector<std::string>{"--racine", racine_, "--conteneur", conteneur_}, executable);
    const std::optional<std::string> pret = mirune_->ligne();
    EXPECT_TRUE(pret && pret->starts_with("Mirune écoute sur")) << mirune_->erreurs();
    return std::make_unique<test::ClientDeTest>(conteneur_ + "/finder.sock");
  }

  test::DossierTemporaire dossier_;
  const std::string racine_ = dossier_.sous("racine");
  const std::string conteneur_ = dossier_.sous("conteneur");
  std::unique_ptr<test::Mirune> mirune_;
};

TEST_F(BundleSigne, SigneDansSonBundleIlPasseLeControleDuPair) {
  const std::string bundle = test::BundleDeTest(dossier_.sous("Mirune.app"))
                                 .identifiant(kIdentifiant)
                                 .executable("Mirune")
                                 .ecrire();
  const std::string executable = bundle + "/Contents/MacOS/Mirune";
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  ASSERT_TRUE(std::filesystem::copy_file(MIRUNE_EXECUTABLE, executable));
  std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
  std::string erreur;
  ASSERT_TRUE(signerBundle(bundle, {kIdentifiant, "Mirune", nullptr}, erreur)) << erreur;

  const auto client = lancer(executable);
  ASSERT_TRUE(client->valide());
  EXPECT_TRUE(Lien::pairAccepte(client->descripteur(), "identifier \"cloud.mirune.bureau\""));
  EXPECT_FALSE(Lien::pairAccepte(client->descripteur(), "identifier \"cloud.mirune.autre\""));
  // Ad hoc: nothing says who signed it, so the release requirement refuses it.
  EXPECT_FALSE(
      Lien::pairAccepte(client->descripteur(), test::exigenceDeDiffusion("cloud.mirune.bureau")));
}

TEST_F(BundleSigne, HorsDeSonBundleIlEstRefuse) {
  const auto client = lancer(MIRUNE_EXECUTABLE);
  ASSERT_TRUE(client->valide());
  EXPECT_FALSE(Lien::pairAccepte(client->descripteur(), "identifier \"cloud.mirune.bureau\""));
}

}  // namespace
}  // namespace mirune
