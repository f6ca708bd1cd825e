// The watch on real folders, changed as a package manager changes them: each file written
// beside its place and renamed over it, the whole bundle removed, installed again.
#include "hosts/garde/garde_du_bundle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/verrou.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::hote {
namespace {

using namespace std::chrono_literals;

// What the watch reported, waited for on a condition.
class Rapports {
 public:
  void noter(ChangementDuBundle changement) {
    VerrouTenu tenu(verrou_);
    vus_.push_back(changement);
    arrivee_.reveillerTous();
  }
  // Waits for the report number `rang` (from 0); nothing after 10 s.
  std::optional<ChangementDuBundle> attendre(std::size_t rang) {
    VerrouTenu tenu(verrou_);
    const auto echeance = std::chrono::steady_clock::now() + 10s;
    while (vus_.size() <= rang) {
      if (!arrivee_.attendreJusqua(verrou_, echeance)) break;
    }
    if (vus_.size() <= rang) return std::nullopt;
    return vus_[rang];
  }
  std::size_t nombre() {
    VerrouTenu tenu(verrou_);
    return vus_.size();
  }

 private:
  Verrou verrou_;
  Condition arrivee_;
  std::vector<ChangementDuBundle> vus_ GUARDED_BY(verrou_);
};

class GardeDuBundleTest : public testing::Test {
 protected:
  // Installs the bundle's files as dpkg does: written under a temporary name, renamed.
  void installer(const std::string& programme) {
    for (const auto& [relatif, contenu] : std::vector<std::pair<std::string, std::string>>{
             {"Info.plist", "<plist/>"},
             {"MacOS/MiruneFinder", programme},
             {"_CodeSignature/CodeDirectory", "identifier " + programme}}) {
      const std::string chemin = bundle_ + "/Contents/" + relatif;
      ASSERT_TRUE(test::ecrireFichier(chemin + ".dpkg-new", contenu));
      std::filesystem::rename(chemin + ".dpkg-new", chemin);
    }
  }
  std::unique_ptr<GardeDuBundle> surveiller() {
    auto garde = GardeDuBundle::surveiller(
        bundle_, [this](ChangementDuBundle c) { rapports_.noter(c); }, 50ms);
    if (auto* raison = std::get_if<std::string>(&garde)) {
      ADD_FAILURE() << *raison;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<GardeDuBundle>>(garde));
  }

  test::DossierTemporaire dossier_;
  const std::string bundle_ = dossier_.sous("Mirune.app/Contents/PlugIns/MiruneFinder.appex");
  Rapports rapports_;
};

TEST_F(GardeDuBundleTest, UnBundleRemplaceFichierParFichierEstSignaleUneFois) {
  installer("version 1");
  auto garde = surveiller();
  ASSERT_TRUE(garde);
  installer("version 2");
  EXPECT_EQ(rapports_.attendre(0), ChangementDuBundle::remplace);
  // Removed, then installed again.
  std::filesystem::remove_all(dossier_.sous("Mirune.app"));
  EXPECT_EQ(rapports_.attendre(1), ChangementDuBundle::disparu);
  installer("version 3");
  EXPECT_EQ(rapports_.attendre(2), ChangementDuBundle::remplace);
  garde.reset();
  EXPECT_EQ(rapports_.nombre(), 3u);
}

TEST_F(GardeDuBundleTest, UnBundleRenommeEnPlaceToutEntierEstRemplace) {
  installer("version 1");
  auto garde = surveiller();
  ASSERT_TRUE(garde);
  // The whole new bundle made beside and renamed over the old one.
  const std::string neuf = dossier_.sous("neuf.appex");
  ASSERT_TRUE(test::ecrireFichier(neuf + "/Contents/Info.plist", "<plist/>"));
  ASSERT_TRUE(test::ecrireFichier(neuf + "/Contents/MacOS/MiruneFinder", "version 2"));
  const std::string ancien = dossier_.sous("ancien.appex");
  std::filesystem::rename(bundle_, ancien);
  std::filesystem::rename(neuf, bundle_);
  EXPECT_EQ(rapports_.attendre(0), ChangementDuBundle::remplace);
}

TEST(EmpreinteDuBundle, VideSansInfoPlistOuSansProgramme) {
  test::DossierTemporaire dossier;
  const std::string bundle = dossier.sous("X.appex");
  EXPECT_EQ(GardeDuBundle::empreinte(bundle), "");
  ASSERT_TRUE(test::ecrireFichier(bundle + "/Contents/Info.plist", "<plist/>"));
  EXPECT_EQ(GardeDuBundle::empreinte(bundle), "");
  ASSERT_TRUE(test::ecrireFichier(bundle + "/Contents/MacOS/X", "programme"));
  const std::string empreinte = GardeDuBundle::empreinte(bundle);
  EXPECT_NE(empreinte, "");
  EXPECT_EQ(GardeDuBundle::empreinte(bundle), empreinte);
}

}  // namespace
}  // namespace mirune::hote
