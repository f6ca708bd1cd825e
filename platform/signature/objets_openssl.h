// Owners for the OpenSSL objects the code-signing layer makes: each is a unique_ptr whose
// deleter is the object's own free function, so that every object is released on every
// path. Stacks of certificates own their elements (freed with sk_X509_pop_free).
//
// Plain ownership: no shared state; any thread may use its own objects.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace mirune::ossl {

template <typename Type, void (*liberer)(Type*)>
struct Liberateur {
  void operator()(Type* objet) const { liberer(objet); }
};

inline void libererPileX509(STACK_OF(X509) * pile) { sk_X509_pop_free(pile, X509_free); }
inline void libererBio(BIO* bio) { BIO_free_all(bio); }

using X509Ptr = std::unique_ptr<X509, Liberateur<X509, X509_free>>;
using PileX509 = std::unique_ptr<STACK_OF(X509), Liberateur<STACK_OF(X509), libererPileX509>>;
using CleePtr = std::unique_ptr<EVP_PKEY, Liberateur<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Liberateur<BIO, libererBio>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Liberateur<CMS_ContentInfo, CMS_ContentInfo_free>>;
using MagasinPtr = std::unique_ptr<X509_STORE, Liberateur<X509_STORE, X509_STORE_free>>;
using ContexteDeMagasinPtr =
    std::unique_ptr<X509_STORE_CTX, Liberateur<X509_STORE_CTX, X509_STORE_CTX_free>>;
using ObjetAsn1Ptr = std::unique_ptr<ASN1_OBJECT, Liberateur<ASN1_OBJECT, ASN1_OBJECT_free>>;
using ContexteDeHachagePtr = std::unique_ptr<EVP_MD_CTX, Liberateur<EVP_MD_CTX, EVP_MD_CTX_free>>;

// A new reference to a certificate (X509_up_ref), owned by the result.
inline X509Ptr referencer(X509* certificat) {
  if (certificat == nullptr || X509_up_ref(certificat) != 1) return X509Ptr{};
  return X509Ptr(certificat);
}

}  // namespace mirune::ossl
