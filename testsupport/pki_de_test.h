// A certificate authority made at test time (no private key is ever committed): P-256
// keys, a root, intermediates and code-signing leaves with or without the two marker
// extensions, another team, an expired validity or no codeSigning usage, and the trust
// policy that trusts a given root. Certificates follow what strict X.509 verification
// asks (key identifiers, critical basic constraints, key usage on authorities).
//
// Owned by one test thread. A failure of OpenSSL fails the current test (ADD_FAILURE)
// and gives empty objects.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "platform/signature/objets_openssl.h"
#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/signature_cms.h"

namespace mirune::test {

inline constexpr std::string_view equipeDeTest = "M1RUNE4F7Q";
inline constexpr std::string_view oidMarqueurIntermediaire = "1.2.840.113635.100.6.2.6";
inline constexpr std::string_view oidMarqueurFeuille = "1.2.840.113635.100.6.1.13";

struct Certifie {
  ossl::X509Ptr certificat;
  ossl::CleePtr cle;
};

struct OptionsDeCertificat {
  std::string nomCommun = "Mirune test";
  std::string unite;         // subject OU; none when empty
  std::string organisation;  // subject O; none when empty
  bool autorite = false;     // a CA (pathlen 0 unless it is self-signed)
  bool marqueurIntermediaire = false;
  bool marqueurFeuille = false;
  bool signatureDeCode = false;  // extendedKeyUsage=critical,codeSigning
  bool expire = false;           // validity over a day ago
};

// A certificate for a new key, issued by `emetteur`, or self-signed when it is nullptr.
Certifie emettre(const OptionsDeCertificat& options, const Certifie* emetteur);

// The chain the release requirement expects: root, intermediate with its marker, leaf with
// its marker, the test team as OU and the codeSigning usage.
struct PkiDeTest {
  Certifie racine;
  Certifie intermediaire;
  Certifie feuille;

  static PkiDeTest creer(std::string_view nom = "Mirune");
  // The leaf with its intermediate, as the signing needs them.
  CleDeSignature cleDeSignature() const;
  CleDeSignature cleDeSignature(const Certifie& autreFeuille) const;
  // A policy trusting this root only.
  std::shared_ptr<const PolitiqueDeConfiance> politique() const;
};

OptionsDeCertificat optionsDeFeuille();  // the good leaf's options (marker, team, usage)
OptionsDeCertificat optionsDIntermediaire();

std::string enPem(const X509* certificat);
std::string enPem(const EVP_PKEY* cle);

// The two requirement texts the extension builds (release and debug variants), for that
// signing identifier and the test team.
std::string exigenceDeDiffusion(std::string_view identifiant);
std::string exigenceDeMiseAuPoint(std::string_view identifiant);

// A fixture whose suite makes the authority the tests trust once (making keys is slow).
class AvecUneAutorite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static inline PkiDeTest* pki_ = nullptr;
};

// The same with another authority, named "Other", that the tests do not trust.
class AvecDeuxAutorites : public AvecUneAutorite {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static inline PkiDeTest* autrePki_ = nullptr;
};

}  // namespace mirune::test
