/*
 * Signs a code directory's bytes as a detached DER CMS SignedData with SHA-256, and checks such a
 * signature, returning the chain it verifies to. Verification first parses strictly and checks the
 * structure (signed data, detached, one SHA-256 signer), then checks the signature over the
 * content without the S/MIME certificate check, then requires the code-signing extended key usage
 * on the single signer, and only then builds a chain through the policy's store using the carried
 * certificates as untrusted intermediates. Each entry point clears the OpenSSL error queue on
 * entry and exit through `FileDErreursVidee`.
 */
#include "platform/signature/signature_cms.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <limits>

#include "platform/signature/politique_de_confiance.h"

namespace mirune {
namespace {

// Empties the thread's OpenSSL error queue when the operation ends, whatever the path.
struct FileDErreursVidee {
  // Cleared on entry too, so that errors left by earlier calls on this thread cannot mix with this
  // operation's.
  FileDErreursVidee() { ERR_clear_error(); }
  ~FileDErreursVidee() { ERR_clear_error(); }
  FileDErreursVidee(const FileDErreursVidee&) = delete;
  FileDErreursVidee& operator=(const FileDErreursVidee&) = delete;
};

// Frees the stack alone: the certificates `CMS_get0_signers` places in it belong to the CMS
// structure.
void libererPileSeule(STACK_OF(X509) * pile) { sk_X509_free(pile); }
using PileEmpruntee =
    std::unique_ptr<STACK_OF(X509), ossl::Liberateur<STACK_OF(X509), libererPileSeule>>;

ossl::BioPtr lecteur(std::string_view contenu) {
  // BIO_new_mem_buf takes an int length, so larger contents give nullptr, which both callers treat
  // as failure.
  if (contenu.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  return ossl::BioPtr(BIO_new_mem_buf(contenu.data(), static_cast<int>(contenu.size())));
}

// The one SignerInfo must use SHA-256.
bool unSeulSignataireSha256(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) return false;
  X509_ALGOR* hachage = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, 0), nullptr, nullptr, &hachage, nullptr);
  if (hachage == nullptr) return false;
  const ASN1_OBJECT* algorithme = nullptr;
  X509_ALGOR_get0(&algorithme, nullptr, nullptr, hachage);
  return algorithme != nullptr && OBJ_obj2nid(algorithme) == NID_sha256;
}

bool signeDuCode(X509* certificat) {
  const std::uint32_t drapeaux = X509_get_extension_flags(certificat);
  // A certificate without an extended key usage extension is refused rather than taken as fit for
  // any use.
  if ((drapeaux & EXFLAG_INVALID) != 0 || (drapeaux & EXFLAG_XKUSAGE) == 0) return false;
  return (X509_get_extended_key_usage(certificat) & XKU_CODE_SIGN) != 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> signerCms(std::string_view contenu,
                                                   const CleDeSignature& signataire) {
  const FileDErreursVidee erreurs;
  if (!signataire.certificat || !signataire.cle) return std::nullopt;
  // The intermediates go into the signature so that a checker can rebuild the chain from the
  // certificates it carries.
  ossl::PileX509 intermediaires(sk_X509_new_null());
  if (!intermediaires) return std::nullopt;
  for (const auto& certificat : signataire.intermediaires) {
    ossl::X509Ptr reference = ossl::referencer(certificat.get());
    if (!reference || sk_X509_push(intermediaires.get(), reference.get()) <= 0) return std::nullopt;
    reference.release();  // now owned by the stack
  }

  // CMS_PARTIAL leaves the structure open so the signer can be added with SHA-256 before
  // CMS_final; CMS_BINARY keeps the bytes exactly as given; CMS_DETACHED leaves the content out.
  constexpr unsigned drapeaux = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
  ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, intermediaires.get(), nullptr, drapeaux));
  if (!cms) return std::nullopt;
  if (CMS_add1_signer(cms.get(), signataire.certificat.get(), signataire.cle.get(), EVP_sha256(),
                      CMS_BINARY) == nullptr) {
    return std::nullopt;
  }
  ossl::BioPtr donnees = lecteur(contenu);
  if (!donnees || CMS_final(cms.get(), donnees.get(), nullptr, CMS_BINARY | CMS_DETACHED) != 1) {
    return std::nullopt;
  }

  unsigned char* der = nullptr;
  // i2d allocates `der` when it is null; it is copied out and then freed.
  const int longueur = i2d_CMS_ContentInfo(cms.get(), &der);
  if (longueur <= 0) return std::nullopt;
  std::vector<std::uint8_t> octets(der, der + longueur);
  OPENSSL_free(der);
  return octets;
}

ossl::PileX509 verifierCms(std::span<const std::uint8_t> signature, std::string_view contenu,
                           const PolitiqueDeConfiance& politique) {
  const FileDErreursVidee erreurs;
  if (signature.empty() || signature.size() > tailleMaxSignatureCms) return nullptr;

  // DER, whole: nothing may follow the structure.
  const unsigned char* curseur = signature.data();
  ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &curseur, static_cast<long>(signature.size())));
  // Rejects trailing bytes after the DER structure: `curseur` must have advanced exactly to the
  // end.
  if (!cms || curseur != signature.data() + signature.size()) return nullptr;
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return nullptr;
  if (CMS_is_detached(cms.get()) != 1 || !unSeulSignataireSha256(cms.get())) return nullptr;

  // The signature itself; the signer's certificate is checked below, by our own rules.
  ossl::BioPtr donnees = lecteur(contenu);
  if (!donnees) return nullptr;
  // Checks only the signature over the content and signed attributes; the signer's certificate is
  // checked below by the policy's store.
  if (CMS_verify(cms.get(), nullptr, nullptr, donnees.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return nullptr;
  }
  const PileEmpruntee signataires(CMS_get0_signers(cms.get()));
  if (!signataires || sk_X509_num(signataires.get()) != 1) return nullptr;
  X509* feuille = sk_X509_value(signataires.get(), 0);
  if (!signeDuCode(feuille)) return nullptr;

  // Every certificate the signature carries is offered as untrusted material; trust comes only
  // from the store.
  const ossl::PileX509 transportes(CMS_get1_certs(cms.get()));
  const ossl::MagasinPtr magasin = politique.magasin();
  const ossl::ContexteDeMagasinPtr contexte(X509_STORE_CTX_new());
  if (!transportes || !magasin || !contexte) return nullptr;
  if (X509_STORE_CTX_init(contexte.get(), magasin.get(), feuille, transportes.get()) != 1) {
    return nullptr;
  }
  if (X509_verify_cert(contexte.get()) != 1) return nullptr;
  ossl::PileX509 chaine(X509_STORE_CTX_get1_chain(contexte.get()));
  // The built chain must begin with the very certificate that signed.
  if (!chaine || sk_X509_num(chaine.get()) < 1 ||
      X509_cmp(sk_X509_value(chaine.get(), 0), feuille) != 0) {
    return nullptr;
  }
  return chaine;
}

}  // namespace mirune
