/*
 * Exercises signing and checking of bundles written to a temporary folder: each test builds a
 * small bundle, signs it ad hoc or with the test authority's key, then alters files, links, mounts
 * or the signature, and expects a given `Verification`. The fixture keeps the bundle's path in
 * `bundle_`, and `signer` and `verifier` always act on whatever path it holds at the time of the
 * call, so tests that repoint it must restore it before calling again. `verifier` reopens the
 * bundle folder on each call, so every check sees the disk as it is at that moment.
 */
#include "platform/signature/signature_bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/descripteur.h"
#include "platform/base/fichiers.h"
#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/repertoire_de_code.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/fuse_de_test.h"
#include "testsupport/pki_de_test.h"

namespace mirune {
namespace {

using test::PkiDeTest;

// Matches the requirement text that `verifier` uses by default, so a freshly signed bundle checks
// as valid.
constexpr std::string_view identifiant = "cloud.mirune.bureau";

// Bundles signed and checked on disk, without running them.
class SignatureDeBundle : public test::AvecUneAutorite {
 protected:
  void SetUp() override {
    bundle_ = test::BundleDeTest(dossier_.sous("Mirune.app"))
                  .identifiant(std::string(identifiant))
                  .executable("Mirune")
                  .ressource("sous/image.png", "une image")
                  .ecrire();
    ASSERT_TRUE(test::ecrireFichier(bundle_ + "/Contents/MacOS/Mirune", "#!/bin/sh\nexit 0\n"));
    cle_ = pki_->cleDeSignature();
  }

  bool signer(bool avecCertificat, std::string id = std::string(identifiant)) {
    erreur_.clear();
    // A null key asks for an ad-hoc signature; the key is the fixture's own, taken from the test
    // authority in SetUp.
    return signerBundle(bundle_, {std::move(id), "Mirune", avecCertificat ? &cle_ : nullptr},
                        erreur_);
  }

  Verification verifier(std::string_view texte = "identifier \"cloud.mirune.bureau\"",
                        std::optional<ExecutableEnCours> executable = std::nullopt) {
    const auto expression = exigence::analyser(texte);
    EXPECT_TRUE(expression.has_value());
    const Descripteur dossier(::open(bundle_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return verifierBundle(dossier.get(), executable, *expression, *pki_->politique());
  }

  // Flipping the low bit of one byte makes a change that a second call with the same position
  // undoes exactly; false when the file cannot be read or is shorter than `position + 1` bytes.
  static bool changerUnOctet(const std::string& chemin, std::size_t position) {
    auto octets = lireFichier(chemin);
    if (!octets || octets->size() <= position) return false;
    (*octets)[position] ^= 0x01;
    return test::ecrireFichier(chemin, *octets);
  }

  // Everything in _CodeSignature/, temporary files included.
  std::vector<std::string> fichiersDeSignature() const {
    std::vector<std::string> noms;
    DIR* flux = ::opendir((bundle_ + "/Contents/_CodeSignature").c_str());
    if (flux == nullptr) return noms;
    while (const dirent* entree = ::readdir(flux)) {
      const std::string_view nom = entree->d_name;
      if (nom != "." && nom != "..") noms.emplace_back(nom);
    }
    ::closedir(flux);
    std::sort(noms.begin(), noms.end());
    return noms;
  }

  test::DossierTemporaire dossier_;
  std::string bundle_;
  CleDeSignature cle_;
  std::string erreur_;
};

TEST_F(SignatureDeBundle, SigneEtVerifieAdHocPuisAvecUnCertificat) {
  ASSERT_TRUE(signer(false)) << erreur_;
  // Only the directory is present: no signature and no temporary file left behind.
  EXPECT_EQ(fichiersDeSignature(), std::vector<std::string>{"CodeDirectory"});
  const auto texte = lireFichier(bundle_ + "/Contents/_CodeSignature/CodeDirectory");
  ASSERT_TRUE(texte.has_value());
  const auto repertoire = lireRepertoireDeCode(std::string(texte->begin(), texte->end()));
  ASSERT_TRUE(repertoire.has_value());
  EXPECT_TRUE(repertoire->adhoc);
  EXPECT_EQ(repertoire->executable.chemin, "Contents/MacOS/Mirune");
  // The executable is sealed on its own, not in `fichiers`; the two other regular files appear in
  // this order.
  ASSERT_EQ(repertoire->fichiers.size(), 2u);
  EXPECT_EQ(repertoire->fichiers[0].chemin, "Contents/Info.plist");
  EXPECT_EQ(repertoire->fichiers[1].chemin, "Contents/Resources/sous/image.png");
  EXPECT_EQ(verifier(), Verification::valide);
  // An ad-hoc bundle says nothing about who signed it, so an anchor clause is not satisfied even
  // though the bundle itself is intact.
  EXPECT_EQ(verifier("anchor apple generic"), Verification::exigenceNonSatisfaite);

  ASSERT_TRUE(signer(true)) << erreur_;
  EXPECT_EQ(fichiersDeSignature(), (std::vector<std::string>{"CodeDirectory", "CodeSignature"}));
  EXPECT_EQ(verifier(), Verification::valide);
  // Holds only if the test authority's signing certificate and policy make both clauses true.
  EXPECT_EQ(verifier("anchor apple generic and certificate leaf[subject.OU] = \"M1RUNE4F7Q\""),
            Verification::valide);

  // Back to ad hoc: the signature goes.
  ASSERT_TRUE(signer(false)) << erreur_;
  EXPECT_EQ(fichiersDeSignature(), std::vector<std::string>{"CodeDirectory"});
  EXPECT_EQ(verifier(), Verification::valide);
}

// A FUSE file system can serve other bytes to the check than to the loader: a bundle there,
// or a folder of it that is a FUSE mount, is refused, with a sentence that says where to
// install the application.
TEST_F(SignatureDeBundle, SurFuseEstRefuseEtDitOuLInstaller) {
  ASSERT_TRUE(signer(false)) << erreur_;
  const std::string point = dossier_.sous("point");
  ASSERT_EQ(::mkdir(point.c_str(), 0700), 0);
  {
    // `monte` holds either the mount or the reason it could not be made, in which case the test is
    // skipped.
    auto monte = test::SystemeFuseDeTest::monter(dossier_.chemin(), point);
    if (const auto* manque = std::get_if<std::string>(&monte)) GTEST_SKIP() << *manque;
    // The bundle is checked through the mount point, then `bundle_` goes back to the local path
    // used below.
    const std::string local = bundle_;
    bundle_ = point + "/Mirune.app";
    EXPECT_EQ(verifier(), Verification::emplacementNonFiable);
    bundle_ = local;
  }
  EXPECT_NE(texteDeVerification(Verification::emplacementNonFiable).find("install the application"),
            std::string_view::npos);

  // The same files shown by a FUSE mount on a folder inside the local bundle.
  const std::string ressources = bundle_ + "/Contents/Resources";
  const std::string copie = dossier_.sous("ressources");
  // The resources move out and an empty folder with the same name takes their place, to serve as
  // the mount point.
  ASSERT_EQ(::rename(ressources.c_str(), copie.c_str()), 0);
  ASSERT_EQ(::mkdir(ressources.c_str(), 0700), 0);
  auto monte = test::SystemeFuseDeTest::monter(copie, ressources);
  // No skip here: had FUSE been unavailable, the first mount would already have skipped the test.
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<test::SystemeFuseDeTest>>(monte));
  // The bundle folder itself is local, so this is not a location refusal; the sealed image lies
  // under the mount and is reported as a mismatched file.
  EXPECT_EQ(verifier(), Verification::fichierDifferent);
}

TEST_F(SignatureDeBundle, UnOctetChangeQuelquePartEstVu) {
  // 35: a letter of the identifier in the code directory (the text still reads).
  const struct {
    const char* fichier;
    bool avecCertificat;
    std::optional<std::size_t> position;  // the middle when absent
    Verification attendue;
  } cas[] = {
      {"Contents/MacOS/Mirune", false, {}, Verification::executableDifferent},
      {"Contents/Info.plist", false, {}, Verification::fichierDifferent},
      {"Contents/Resources/sous/image.png", true, {}, Verification::fichierDifferent},
      {"Contents/_CodeSignature/CodeDirectory", true, 35, Verification::signatureInvalide},
      {"Contents/_CodeSignature/CodeSignature", true, {}, Verification::signatureInvalide},
  };
  // Each case re-signs, so a case signed ad hoc and one signed with a certificate do not
  // interfere; the first check confirms the unaltered bundle is valid.
  for (const auto& un : cas) {
    ASSERT_TRUE(signer(un.avecCertificat)) << erreur_;
    ASSERT_EQ(verifier(), Verification::valide);
    const std::string chemin = bundle_ + "/" + un.fichier;
    // For a 101-byte file the changed byte is at offset 50.
    const std::size_t position = un.position.value_or(lireFichier(chemin)->size() / 2);
    ASSERT_TRUE(changerUnOctet(chemin, position));
    // A changed CodeDirectory or CodeSignature fails the CMS check, which covers the directory's
    // exact bytes, before any file hash is compared.
    EXPECT_EQ(verifier(), un.attendue) << un.fichier;
    // Flips the same bit back, so the files are as signed again.
    ASSERT_TRUE(changerUnOctet(chemin, position));
  }

  // Ad hoc, another hash in the directory is a mismatch of the file it names.
  ASSERT_TRUE(signer(false));
  const std::string repertoire = bundle_ + "/Contents/_CodeSignature/CodeDirectory";
  auto texte = lireFichier(repertoire);
  const std::size_t position = texte->size() - 20;  // a hex digit of the last file's hash
  (*texte)[position] = (*texte)[position] == '0' ? '1' : '0';
  ASSERT_TRUE(test::ecrireFichier(repertoire, *texte));
  EXPECT_EQ(verifier(), Verification::fichierDifferent);
}

TEST_F(SignatureDeBundle, LaSignatureDoitAllerAvecLeRepertoire) {
  ASSERT_TRUE(signer(true));
  const auto signature = lireFichier(bundle_ + "/Contents/_CodeSignature/CodeSignature");
  ASSERT_TRUE(signer(false));
  // An ad-hoc directory next to a signature: not what was signed.
  ASSERT_TRUE(test::ecrireFichier(bundle_ + "/Contents/_CodeSignature/CodeSignature", *signature));
  // The directory is now ad hoc, so any CodeSignature present makes the check fail.
  EXPECT_EQ(verifier(), Verification::signatureInvalide);
  // A signed directory without its signature.
  ASSERT_TRUE(signer(true));
  ASSERT_EQ(::unlink((bundle_ + "/Contents/_CodeSignature/CodeSignature").c_str()), 0);
  EXPECT_EQ(verifier(), Verification::signatureInvalide);
  // An old signature left over a new directory (another identifier).
  ASSERT_TRUE(signer(true, "cloud.mirune.autre"));
  ASSERT_TRUE(test::ecrireFichier(bundle_ + "/Contents/_CodeSignature/CodeSignature", *signature));
  // The new directory carries another identifier, so its bytes differ from those the old signature
  // covers.
  EXPECT_EQ(verifier("identifier \"cloud.mirune.autre\""), Verification::signatureInvalide);
  // No directory at all.
  ASSERT_EQ(::unlink((bundle_ + "/Contents/_CodeSignature/CodeDirectory").c_str()), 0);
  // Without a directory nothing else is checked.
  EXPECT_EQ(verifier(), Verification::repertoireIllisible);
}

TEST_F(SignatureDeBundle, LesFichiersScellesSontLusSansSuivreDeLien) {
  ASSERT_TRUE(signer(false));
  const std::string info = bundle_ + "/Contents/Info.plist";
  const std::string copie = dossier_.sous("Info.plist");
  ASSERT_EQ(::rename(info.c_str(), copie.c_str()), 0);
  // The link resolves to the same bytes, yet the check must refuse it, because sealed files are
  // opened beneath the bundle without following links.
  ASSERT_EQ(::symlink(copie.c_str(), info.c_str()), 0);  // same bytes, through a link
  EXPECT_EQ(verifier(), Verification::fichierDifferent);
  ASSERT_EQ(::unlink(info.c_str()), 0);
  ASSERT_EQ(::mkfifo(info.c_str(), 0644), 0);  // must not hang
  EXPECT_EQ(verifier(), Verification::fichierDifferent);
  ASSERT_EQ(::unlink(info.c_str()), 0);
  // A missing sealed file is reported like a changed one.
  EXPECT_EQ(verifier(), Verification::fichierDifferent);
}

TEST_F(SignatureDeBundle, LExecutableEnCoursDoitEtreCeluiDuRepertoire) {
  ASSERT_TRUE(signer(false));
  const std::string chemin = bundle_ + "/Contents/MacOS/Mirune";
  // The descriptor stands for the running executable whose bytes are hashed in place of the
  // bundle's file.
  const Descripteur executable(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(verifier("identifier \"cloud.mirune.bureau\"",
                     ExecutableEnCours{"Contents/MacOS/Mirune", executable.get()}),
            Verification::valide);
  // Here the path alone differs from the one the directory names, and that is refused even though
  // the bytes are right.
  EXPECT_EQ(verifier("identifier \"cloud.mirune.bureau\"",
                     ExecutableEnCours{"Contents/MacOS/Autre", executable.get()}),
            Verification::executableDifferent);
  // `append` builds the path in place; the next line trims `bundle_` back to the bundle folder.
  const Descripteur autre(
      ::open(bundle_.append("/Contents/Info.plist").c_str(), O_RDONLY | O_CLOEXEC));
  bundle_.resize(bundle_.size() - std::string_view("/Contents/Info.plist").size());
  // Right path, wrong bytes: the descriptor is open on Info.plist, so the executable's hash does
  // not match.
  EXPECT_EQ(verifier("identifier \"cloud.mirune.bureau\"",
                     ExecutableEnCours{"Contents/MacOS/Mirune", autre.get()}),
            Verification::executableDifferent);
}

TEST_F(SignatureDeBundle, CeQuiNeSeScellePasNEstPasSigne) {
  const struct {
    const char* cas;
    void (*preparer)(const std::string& bundle);
  } cas[] = {
      {"symbolic link",
       [](const std::string& b) {
         ASSERT_EQ(::symlink("Info.plist", (b + "/Contents/lien").c_str()), 0);
       }},
      {"FIFO",
       [](const std::string& b) { ASSERT_EQ(::mkfifo((b + "/Contents/tube").c_str(), 0644), 0); }},
      {"non-ASCII name",
       [](const std::string& b) {
         ASSERT_TRUE(test::ecrireFichier(b + "/Contents/caf\xc3\xa9", "x"));
       }},
      {"no executable",
       [](const std::string& b) {
         ASSERT_EQ(::unlink((b + "/Contents/MacOS/Mirune").c_str()), 0);
       }},
  };
  // Each case gets a fresh bundle in its own temporary folder, and signing must fail, give a
  // reason and write nothing at all into _CodeSignature.
  for (const auto& un : cas) {
    test::DossierTemporaire dossier;
    bundle_ = test::BundleDeTest(dossier.sous("X.app")).identifiant("x").ecrire();
    ASSERT_TRUE(test::ecrireFichier(bundle_ + "/Contents/MacOS/Mirune", "x"));
    un.preparer(bundle_);
    EXPECT_FALSE(signer(false)) << un.cas;
    EXPECT_FALSE(erreur_.empty()) << un.cas;
    EXPECT_TRUE(fichiersDeSignature().empty()) << un.cas << ": nothing written";
  }
  // `bundle_` names a folder that does not exist, so both calls fail whatever identifier they
  // pass.
  bundle_ = dossier_.sous("absent.app");
  EXPECT_FALSE(signer(false));
  EXPECT_FALSE(signerBundle(bundle_, {"a b", "Mirune", nullptr}, erreur_));
}

}  // namespace
}  // namespace mirune
