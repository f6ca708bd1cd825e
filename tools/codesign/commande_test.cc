/*
 * Tests executer in-process, and the built mirune-codesign program, against a bundle and a test
 * certificate chain. The CommandeDeSignature fixture writes Mirune.app (identifier
 * cloud.mirune.bureau, executable Mirune) and PEM files for the leaf, its key, the intermediate
 * and the root in a temporary folder. The fixture's executer empties both streams first, so each
 * check reads only the last command's messages. Separate tests cover ad hoc and certificate
 * signing, trust roots, help and version, usage errors, an encrypted key, the built program and a
 * signature made by the openssl command.
 */
#include "tools/codesign/commande.h"

#include <openssl/pem.h>
#include <sys/wait.h>

#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "mirune/version.h"
#include "platform/base/fichiers.h"
#include "platform/base/processus.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pki_de_test.h"

namespace mirune::codesign {
namespace {

using test::PkiDeTest;

// The tests show an ad hoc signature satisfying miseAuPoint but not diffusion, and a certificate
// signature satisfying diffusion once the test root is trusted.
const std::string diffusion = test::exigenceDeDiffusion("cloud.mirune.bureau");
const std::string miseAuPoint = test::exigenceDeMiseAuPoint("cloud.mirune.bureau");

// Runs a program (an absolute path), its output discarded, and gives its exit status;
// 127 when it cannot start.
int lancer(std::vector<std::string> arguments) {
  auto lance = Processus::lancer(LancementDeProcessus{
      .programme = arguments.front(),
      .arguments = arguments,
      .redirections = {{1, Redirection::versNeant}, {2, Redirection::versNeant}},
  });
  // If the process could not start, the variant holds something other than a Processus, and the
  // function answers 127.
  if (!std::holds_alternative<std::unique_ptr<Processus>>(lance)) return 127;
  const int etat = std::get<std::unique_ptr<Processus>>(lance)->attendreEtRecolter();
  // A child ended by a signal gives 128, which differs from every status the command returns (0, 1
  // and 2).
  return WIFEXITED(etat) ? WEXITSTATUS(etat) : 128;
}

class CommandeDeSignature : public test::AvecUneAutorite {
 protected:
  void SetUp() override {
    bundle_ = test::BundleDeTest(dossier_.sous("Mirune.app"))
                  .identifiant("cloud.mirune.bureau")
                  .executable("Mirune")
                  .ecrire();
    // The executable's contents are arbitrary, but the file must exist, because signing hashes it.
    ASSERT_TRUE(test::ecrireFichier(bundle_ + "/Contents/MacOS/Mirune", "programme"));
    ASSERT_TRUE(test::ecrireFichier(feuille_, test::enPem(pki_->feuille.certificat.get())));
    ASSERT_TRUE(test::ecrireFichier(cle_, test::enPem(pki_->feuille.cle.get())));
    ASSERT_TRUE(test::ecrireFichier(chaine_, test::enPem(pki_->intermediaire.certificat.get())));
    ASSERT_TRUE(test::ecrireFichier(racine_, test::enPem(pki_->racine.certificat.get())));
  }

  int executer(std::vector<std::string> arguments) {
    sortie_.str("");
    erreurs_.str("");
    return codesign::executer(arguments, sortie_, erreurs_);
  }

  // Carries the leaf, its key and the intermediate; the root is left out, so verify only trusts
  // the chain when the root is given with --trusted-roots.
  int signerAvecCertificat() {
    return executer({"sign", "--cert", feuille_, "--key", cle_, "--chain", chaine_, bundle_});
  }

  test::DossierTemporaire dossier_;
  std::string bundle_;
  const std::string feuille_ = dossier_.sous("feuille.pem");
  const std::string cle_ = dossier_.sous("feuille.key");
  const std::string chaine_ = dossier_.sous("intermediaire.pem");
  const std::string racine_ = dossier_.sous("racine.pem");
  std::ostringstream sortie_, erreurs_;
};

// The identifier and executable come from Info.plist. Signing again with --identifier replaces the
// signature, so the debug requirement for cloud.mirune.bureau fails afterwards, while an
// identifier clause for the new name passes.
TEST_F(CommandeDeSignature, SigneAdHocAvecLesValeursDeInfoPlist) {
  ASSERT_EQ(executer({"sign", bundle_}), reussite) << erreurs_.str();
  EXPECT_NE(sortie_.str().find("ad hoc as cloud.mirune.bureau"), std::string::npos)
      << sortie_.str();
  EXPECT_EQ(executer({"verify", "--requirement", miseAuPoint, bundle_}), reussite)
      << erreurs_.str();
  EXPECT_EQ(executer({"verify", "--requirement", diffusion, bundle_}), echec);
  EXPECT_NE(erreurs_.str().find("the requirement is not satisfied"), std::string::npos)
      << erreurs_.str();

  ASSERT_EQ(executer({"sign", "--identifier", "cloud.mirune.autre", bundle_}), reussite);
  EXPECT_EQ(executer({"verify", "--requirement", miseAuPoint, bundle_}), echec);
  EXPECT_EQ(executer({"verify", "--requirement", "identifier \"cloud.mirune.autre\"", bundle_}),
            reussite);
}

// The same signed bundle passes with the test root given and fails against the compiled-in roots.
TEST_F(CommandeDeSignature, SigneAvecUnCertificatEtVerifieContreLesRacinesDonnees) {
  ASSERT_EQ(signerAvecCertificat(), reussite) << erreurs_.str();
  EXPECT_EQ(executer({"verify", "--requirement", diffusion, "--trusted-roots", racine_, bundle_}),
            reussite)
      << erreurs_.str();
  // The roots compiled in (none by default) do not include the test root.
  EXPECT_EQ(executer({"verify", "--requirement", diffusion, bundle_}), echec);
  EXPECT_NE(erreurs_.str().find("does not verify to a trusted root"), std::string::npos)
      << erreurs_.str();

  // Rewriting Info.plist after signing changes a hashed file, so verification fails even with the
  // right root.
  ASSERT_TRUE(test::ecrireFichier(bundle_ + "/Contents/Info.plist", "<plist/>"));
  EXPECT_EQ(executer({"verify", "--requirement", diffusion, "--trusted-roots", racine_, bundle_}),
            echec);
  EXPECT_NE(erreurs_.str().find("a sealed file is missing or changed"), std::string::npos);
}

TEST_F(CommandeDeSignature, AideEtVersion) {
  for (const char* option : {"-h", "--help"}) {
    EXPECT_EQ(executer({option}), reussite);
    for (const char* attendu :
         {"usage: mirune-codesign sign", "--trusted-roots", "Exit status: 0"}) {
      EXPECT_NE(sortie_.str().find(attendu), std::string::npos) << option << " " << attendu;
    }
  }
  EXPECT_EQ(executer({"--version"}), reussite);
  EXPECT_EQ(sortie_.str(), "mirune-codesign " MIRUNE_VERSION "\n");
  EXPECT_TRUE(erreurs_.str().empty());
}

TEST_F(CommandeDeSignature, ErreursDUsageEtFichiersIllisibles) {
  // Every entry must give status 2 and print the usage text. They cover no bundle, an unknown
  // subcommand, --cert or --key alone, --chain without --cert, and an option swallowing the bundle
  // as its value. They also cover a repeated option, an option of the other subcommand, two
  // bundles, verify without --requirement and verify without a bundle.
  const std::vector<std::vector<std::string>> usages = {
      {},
      {"sign"},
      {"frobnicate", bundle_},
      {"sign", "--cert", feuille_, bundle_},
      {"sign", "--key", cle_, bundle_},
      {"sign", "--chain", chaine_, bundle_},
      {"sign", "--identifier", bundle_},
      {"sign", "--identifier", "a", "--identifier", "b", bundle_},
      {"sign", "--requirement", miseAuPoint, bundle_},
      {"sign", bundle_, bundle_},
      {"verify", bundle_},
      {"verify", "--requirement", miseAuPoint},
      {"verify", "--identifier", "x", "--requirement", miseAuPoint, bundle_},
  };
  for (const auto& arguments : usages) {
    EXPECT_EQ(executer(arguments), usage) << (arguments.empty() ? "" : arguments[0]);
    EXPECT_NE(erreurs_.str().find("usage:"), std::string::npos);
  }

  // The command lines from here on are well formed, so each failure gives 1 and not 2. The cases
  // are a missing bundle, key and certificate files swapped, an absent key, an unparsable
  // requirement, a key file as roots, and an unsigned bundle.
  EXPECT_EQ(executer({"sign", dossier_.sous("absent.app")}), echec);
  EXPECT_EQ(executer({"sign", "--cert", cle_, "--key", cle_, bundle_}), echec);
  EXPECT_EQ(executer({"sign", "--cert", feuille_, "--key", feuille_, bundle_}), echec);
  EXPECT_EQ(executer({"sign", "--cert", feuille_, "--key", dossier_.sous("absente"), bundle_}),
            echec);
  EXPECT_EQ(executer({"verify", "--requirement", "identifier x", bundle_}), echec);
  EXPECT_NE(erreurs_.str().find("does not parse"), std::string::npos);
  EXPECT_EQ(executer({"verify", "--requirement", miseAuPoint, "--trusted-roots", cle_, bundle_}),
            echec);
  EXPECT_EQ(executer({"verify", "--requirement", miseAuPoint, bundle_}), echec);  // not signed
  EXPECT_NE(erreurs_.str().find("no readable code directory"), std::string::npos);
}

// An encrypted key is refused, without asking for its passphrase.
TEST_F(CommandeDeSignature, UneCleChiffreeEstRefusee) {
  ossl::BioPtr memoire(BIO_new(BIO_s_mem()));
  static const char phrase[] = "secret";
  // Encrypts the leaf key with AES-256-CBC under the six bytes of phrase; the 6 is its length
  // without the final NUL.
  ASSERT_EQ(
      PEM_write_bio_PrivateKey(memoire.get(), pki_->feuille.cle.get(), EVP_aes_256_cbc(),
                               reinterpret_cast<const unsigned char*>(phrase), 6, nullptr, nullptr),
      1);
  char* donnees = nullptr;
  // The pointer is into memoire's own buffer and is only valid while memoire lives, which covers
  // the write below.
  const long longueur = BIO_get_mem_data(memoire.get(), &donnees);
  ASSERT_TRUE(
      test::ecrireFichier(cle_, std::string_view(donnees, static_cast<std::size_t>(longueur))));
  // Returns echec instead of waiting for a passphrase, because lireCle's callback supplies none.
  EXPECT_EQ(signerAvecCertificat(), echec);
}

// The built command, as packaging runs it.
TEST_F(CommandeDeSignature, LaCommandeConstruite) {
  // lancer needs an absolute path to the program, and MIRUNE_CODESIGN supplies the one for the
  // built command.
  const std::string commande = MIRUNE_CODESIGN;
  EXPECT_EQ(
      lancer({commande, "sign", "--cert", feuille_, "--key", cle_, "--chain", chaine_, bundle_}),
      0);
  EXPECT_EQ(
      lancer({commande, "verify", "--requirement", diffusion, "--trusted-roots", racine_, bundle_}),
      0);
  // Without --trusted-roots the test chain is not trusted, so the program exits with 1.
  EXPECT_EQ(lancer({commande, "verify", "--requirement", diffusion, bundle_}), 1);
  // No arguments at all is a usage error, so the program exits with 2.
  EXPECT_EQ(lancer({commande}), 2);
}

// A signature made by the openssl command over the same code directory verifies too: the
// format is plain detached CMS.
TEST_F(CommandeDeSignature, UneSignatureFaiteParLaCommandeOpenssl) {
  ASSERT_EQ(signerAvecCertificat(), reussite);
  const std::string dossier = bundle_ + "/Contents/_CodeSignature/";
  // Replaces the command's CodeSignature with a detached DER CMS signature over the same
  // CodeDirectory; -binary keeps openssl from altering the signed bytes.
  const int statut =
      lancer({"/usr/bin/openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in",
              dossier + "CodeDirectory", "-signer", feuille_, "-inkey", cle_, "-certfile", chaine_,
              "-outform", "DER", "-out", dossier + "CodeSignature"});
  // A status of 127 means lancer could not start /usr/bin/openssl, so the test is skipped rather
  // than failed.
  if (statut == 127) GTEST_SKIP() << "no /usr/bin/openssl (apt install openssl)";
  ASSERT_EQ(statut, 0);
  EXPECT_EQ(executer({"verify", "--requirement", diffusion, "--trusted-roots", racine_, bundle_}),
            reussite)
      << erreurs_.str();
}

}  // namespace
}  // namespace mirune::codesign
