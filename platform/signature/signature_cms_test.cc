/*
 * Tests CMS signing and verification of a small code-directory text against a test PKI with a
 * root, an intermediate and a leaf. The fixture signs the fixed text with a signing key and
 * verifies it through the PKI's trust policy. After every verification it checks that the OpenSSL
 * error queue is empty. The tests cover the order of the returned chain, changed bytes and
 * content, refused leaf certificates, and chains that stop short of a policy root. They also cover
 * hand-built CMS forms, a key that does not match its certificate, and reading a policy from PEM
 * text.
 */
#include "platform/signature/signature_cms.h"

#include <openssl/err.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/signature/politique_de_confiance.h"
#include "testsupport/pki_de_test.h"

namespace mirune {
namespace {

using test::Certifie;
using test::OptionsDeCertificat;
using test::PkiDeTest;

// The only content the signatures are made over; any other bytes given as content must fail
// verification.
constexpr std::string_view repertoire = "mirune-code-directory 1\nidentifier x\n";

class SignatureCms : public test::AvecUneAutorite {
 protected:
  static std::vector<std::uint8_t> signer(const CleDeSignature& cle) {
    auto signature = signerCms(repertoire, cle);
    EXPECT_TRUE(signature.has_value());
    // On failure the test is already marked failed and an empty vector comes back, so the caller
    // goes on and that empty input is refused later.
    return signature.value_or(std::vector<std::uint8_t>{});
  }

  static bool verifie(const std::vector<std::uint8_t>& signature,
                      std::string_view contenu = repertoire) {
    const bool resultat = verifierCms(signature, contenu, *pki_->politique()) != nullptr;
    // Checked on refusals as well, so every failing path must clear the errors it queued.
    EXPECT_EQ(ERR_peek_error(), 0u) << "the OpenSSL error queue is left empty";
    return resultat;
  }

  // A plain function pointer, so only captureless lambdas fit; the leaf is issued by the fixture's
  // intermediate from the default leaf options as changed.
  static Certifie feuilleAvec(void (*changer)(OptionsDeCertificat&)) {
    OptionsDeCertificat options = test::optionsDeFeuille();
    changer(options);
    return test::emettre(options, &pki_->intermediaire);
  }
};

TEST_F(SignatureCms, UneSignatureValideDonneLaChaineDeLaFeuilleALaRacine) {
  const auto signature = signer(pki_->cleDeSignature());
  const ossl::PileX509 chaine = verifierCms(signature, repertoire, *pki_->politique());
  ASSERT_NE(chaine, nullptr);
  // Three entries, leaf first, then the intermediate, then the root.
  ASSERT_EQ(sk_X509_num(chaine.get()), 3);
  EXPECT_EQ(X509_cmp(sk_X509_value(chaine.get(), 0), pki_->feuille.certificat.get()), 0);
  EXPECT_EQ(X509_cmp(sk_X509_value(chaine.get(), 1), pki_->intermediaire.certificat.get()), 0);
  EXPECT_EQ(X509_cmp(sk_X509_value(chaine.get(), 2), pki_->racine.certificat.get()), 0);
}

TEST_F(SignatureCms, AutresOctetsRefuses) {
  const auto signature = signer(pki_->cleDeSignature());
  ASSERT_TRUE(verifie(signature));
  EXPECT_FALSE(verifie(signature, "mirune-code-directory 1\nidentifier y\n"));
  EXPECT_FALSE(verifie(signature, ""));

  auto allongee = signature;
  allongee.push_back(0);
  EXPECT_FALSE(verifie(allongee));
  // An empty signature and one cut to half its length cannot be decoded and are refused.
  EXPECT_FALSE(verifie({}));
  EXPECT_FALSE(verifie(
      std::vector<std::uint8_t>(signature.data(), signature.data() + signature.size() / 2)));
  // One byte changed anywhere in the last part (the signature value and its framing).
  for (std::size_t i = signature.size() - 40; i < signature.size(); ++i) {
    auto changee = signature;
    changee[i] ^= 0x01;
    // Each flip touches one of the last 40 bytes, so the loop needs a signature longer than 40
    // bytes.
    EXPECT_FALSE(verifie(changee)) << "byte " << i;
  }
}

TEST_F(SignatureCms, CertificatsRefuses) {
  const struct {
    const char* cas;
    Certifie feuille;
  } cas[] = {
      {"expired", feuilleAvec([](OptionsDeCertificat& o) { o.expire = true; })},
      {"no codeSigning usage",
       feuilleAvec([](OptionsDeCertificat& o) { o.signatureDeCode = false; })},
  };
  for (const auto& un : cas) {
    // Each leaf gets its own key through cleDeSignature(feuille), so only the certificate differs
    // from the valid case.
    EXPECT_FALSE(verifie(signer(pki_->cleDeSignature(un.feuille)))) << un.cas;
  }
}

TEST_F(SignatureCms, LaChaineDoitAllerJusquAUneRacineDeLaPolitique) {
  const auto signature = signer(pki_->cleDeSignature());
  const PkiDeTest autre = PkiDeTest::creer("Other");
  EXPECT_EQ(verifierCms(signature, repertoire, *autre.politique()), nullptr);
  // A policy with no roots lets no chain end anywhere.
  EXPECT_EQ(verifierCms(signature, repertoire, PolitiqueDeConfiance({})), nullptr);

  // Trusting the intermediate alone is not enough: no partial chains.
  std::vector<ossl::X509Ptr> intermediaire;
  intermediaire.push_back(ossl::referencer(pki_->intermediaire.certificat.get()));
  EXPECT_EQ(verifierCms(signature, repertoire, PolitiqueDeConfiance(std::move(intermediaire))),
            nullptr);

  // The intermediate must travel with the signature.
  CleDeSignature sansIntermediaire = pki_->cleDeSignature();
  // The policy holds only roots, so without the intermediate inside the signature no chain can be
  // built.
  sansIntermediaire.intermediaires.clear();
  EXPECT_FALSE(verifie(signer(sansIntermediaire)));

  // A leaf of another authority, carrying our intermediate, does not chain.
  CleDeSignature melangee = autre.cleDeSignature();
  melangee.intermediaires.push_back(ossl::referencer(pki_->intermediaire.certificat.get()));
  EXPECT_FALSE(verifie(signer(melangee)));
}

// Structures that verify cryptographically but are not what a code signature is.
TEST_F(SignatureCms, FormesRefusees) {
  const auto encoder = [](CMS_ContentInfo* cms) {
    unsigned char* der = nullptr;
    const int longueur = i2d_CMS_ContentInfo(cms, &der);
    // A negative length from i2d_CMS_ContentInfo is clamped to 0, giving an empty vector.
    std::vector<std::uint8_t> octets(der, der + std::max(longueur, 0));
    OPENSSL_free(der);
    return octets;
  };
  const auto signerAvec = [&](const EVP_MD* hachage, unsigned drapeaux, int signataires) {
    ossl::BioPtr donnees(BIO_new_mem_buf(repertoire.data(), static_cast<int>(repertoire.size())));
    // CMS_PARTIAL returns an unfinished structure, so signers can be added before CMS_final hashes
    // the data.
    ossl::CmsPtr cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | drapeaux));
    EXPECT_NE(CMS_add1_signer(cms.get(), pki_->feuille.certificat.get(), pki_->feuille.cle.get(),
                              hachage, CMS_BINARY),
              nullptr);
    if (signataires == 2) {
      const Certifie second = test::emettre(test::optionsDeFeuille(), &pki_->intermediaire);
      EXPECT_NE(CMS_add1_signer(cms.get(), second.certificat.get(), second.cle.get(), hachage,
                                CMS_BINARY),
                nullptr);
    }
    EXPECT_EQ(CMS_final(cms.get(), donnees.get(), nullptr, CMS_BINARY | drapeaux), 1);
    // Added after CMS_final so the chain can be built, as in a valid signature; only the
    // parameters of signerAvec differ.
    EXPECT_EQ(CMS_add1_cert(cms.get(), pki_->intermediaire.certificat.get()), 1);
    return encoder(cms.get());
  };
  // The baseline, SHA-256 with detached content and one signer, must pass; each following call
  // changes one thing: SHA-384, a second signer, or flags 0, which leaves out CMS_DETACHED.
  ASSERT_TRUE(verifie(signerAvec(EVP_sha256(), CMS_DETACHED, 1)));
  EXPECT_FALSE(verifie(signerAvec(EVP_sha384(), CMS_DETACHED, 1)));
  EXPECT_FALSE(verifie(signerAvec(EVP_sha256(), CMS_DETACHED, 2)));
  EXPECT_FALSE(verifie(signerAvec(EVP_sha256(), 0, 1)));  // content carried inside
  // Drops errors queued by the hand-built OpenSSL calls so later tests start with an empty queue.
  ERR_clear_error();
}

TEST_F(SignatureCms, UneCleQuiNeVaPasAvecLeCertificatNeSignePas) {
  CleDeSignature cle = pki_->cleDeSignature();
  // A new P-256 key that does not match the leaf's certificate; signing must fail without leaving
  // an OpenSSL error.
  cle.cle.reset(EVP_EC_gen("P-256"));
  EXPECT_FALSE(signerCms(repertoire, cle).has_value());
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A default-constructed key, with nothing set, must also fail to sign.
  EXPECT_FALSE(signerCms(repertoire, CleDeSignature{}).has_value());
}

TEST(PolitiqueDeConfiance, LitLesCertificatsDUnTextePem) {
  const PkiDeTest a = PkiDeTest::creer("A"), b = PkiDeTest::creer("B");
  // Two root certificates mixed with a private-key block and loose text; only certificate blocks
  // count, which gives 2 roots.
  const std::string pem = test::enPem(a.racine.certificat.get()) + test::enPem(b.racine.cle.get()) +
                          "du texte entre les blocs\n" + test::enPem(b.racine.certificat.get());
  const auto politique = PolitiqueDeConfiance::depuisPem(pem);
  ASSERT_TRUE(politique.has_value());
  EXPECT_EQ(politique->nombreDeRacines(), 2u);
  EXPECT_TRUE(politique->estUneRacine(a.racine.certificat.get()));
  EXPECT_TRUE(politique->estUneRacine(b.racine.certificat.get()));
  EXPECT_FALSE(politique->estUneRacine(a.intermediaire.certificat.get()));

  // Empty text is a valid policy with zero roots, not a failure.
  ASSERT_TRUE(PolitiqueDeConfiance::depuisPem("").has_value());
  EXPECT_EQ(PolitiqueDeConfiance::depuisPem("")->nombreDeRacines(), 0u);
  std::string abime = test::enPem(a.racine.certificat.get());
  // A '!' in the base64 body breaks decoding, and the whole parse fails.
  abime[abime.size() / 2] = '!';
  EXPECT_FALSE(PolitiqueDeConfiance::depuisPem(abime).has_value());
  // A block that decodes but is not a certificate also makes the parse fail.
  EXPECT_FALSE(PolitiqueDeConfiance::depuisPem(
                   "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
                   .has_value());
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace mirune
