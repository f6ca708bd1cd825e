// PolitiqueDeConfiance: the roots a code signature's chain may end at. The production
// policy holds the roots compiled into the program (the build setting
// MIRUNE_RACINES_DE_CONFIANCE names a PEM file; none by default, so that an unconfigured
// build trusts no signer). Nothing at run time, no file and no environment variable,
// changes it. Tests build their own policy from their own roots and hand it to the
// code-signing service they create (SignatureLinux).
//
// Immutable once built; any thread may use it. It keeps its roots as DER bytes and hands
// every verification certificates of its own: OpenSSL fills a certificate's caches
// lazily, on first use, so one certificate object shared by verifications running at
// once on several threads is written by one while another reads it.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/signature/objets_openssl.h"

namespace mirune {

class PolitiqueDeConfiance {
 public:
  explicit PolitiqueDeConfiance(std::vector<ossl::X509Ptr> racines);
  PolitiqueDeConfiance(PolitiqueDeConfiance&&) = default;
  PolitiqueDeConfiance& operator=(PolitiqueDeConfiance&&) = default;

  // Every certificate of a PEM text (blocks of other kinds are skipped); nothing when a
  // certificate block does not read. An empty text gives a policy without roots.
  static std::optional<PolitiqueDeConfiance> depuisPem(std::string_view pem);

  // The roots compiled in. A compiled text that does not read gives no roots at all.
  static const PolitiqueDeConfiance& compilee();

  std::size_t nombreDeRacines() const { return racines_.size(); }
  // True when the certificate is one of the roots (same DER encoding).
  bool estUneRacine(const X509* certificat) const;
  // A fresh verification store holding fresh copies of the roots only (never the system's
  // default paths), with strict X.509 checks and no partial chains; nullptr when out of
  // memory.
  ossl::MagasinPtr magasin() const;

 private:
  std::vector<std::vector<unsigned char>> racines_;  // DER
};

// Every certificate of a PEM text, in order (blocks of other kinds are skipped); nothing
// when a certificate block does not read. Never asks for a passphrase.
std::optional<std::vector<ossl::X509Ptr>> lireCertificatsPem(std::string_view pem);

}  // namespace mirune
