// The detached CMS signature of a code directory (Contents/_CodeSignature/CodeSignature):
// DER SignedData over the exact bytes of the directory, SHA-256, one signer, carrying the
// signer's certificate and the intermediates.
//
// Checking one: the signature verifies over the bytes (signed attributes included); the
// signer's chain is rebuilt from the certificates it carries to one of the policy's roots
// with strict X.509 checks, no partial chain and no system paths; the signer's
// certificate has the codeSigning extended key usage (OpenSSL 3.0 has no code-signing
// purpose, so this is checked here, and the S/MIME purpose CMS_verify would apply is
// not used).
//
// Stateless; any thread may call these. Every OpenSSL object is released on every path and
// the thread's OpenSSL error queue is left empty.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/signature/objets_openssl.h"

namespace mirune {

class PolitiqueDeConfiance;

inline constexpr std::size_t tailleMaxSignatureCms = 256 * 1024;

// What signs: the signing certificate, its private key, and the intermediates to carry.
struct CleDeSignature {
  ossl::X509Ptr certificat;
  ossl::CleePtr cle;
  std::vector<ossl::X509Ptr> intermediaires;
};

// The DER signature of `contenu`, or nothing (a key that does not match the certificate,
// out of memory).
std::optional<std::vector<std::uint8_t>> signerCms(std::string_view contenu,
                                                   const CleDeSignature& signataire);

// The verified chain, leaf first and root last, when `signature` is a valid signature of
// `contenu` by a code-signing certificate that chains to one of the policy's roots;
// nullptr otherwise.
ossl::PileX509 verifierCms(std::span<const std::uint8_t> signature, std::string_view contenu,
                           const PolitiqueDeConfiance& politique);

}  // namespace mirune
