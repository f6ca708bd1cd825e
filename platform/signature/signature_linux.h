// SignatureLinux: the Linux code-signing service, trusting the roots of one policy. The
// guest is the bundle whose executable the process at the other end runs, found through
// its pidfd and /proc (platform/signature/invite_linux.h); the requirement is parsed by
// platform/signature/exigence.h; validity is the bundle's signature
// (platform/signature/signature_bundle.h) followed by a last check that the process still
// lives unchanged.
//
// Immutable once built; any thread may call it, concurrently. Tests make one with their
// own roots and put it in force through serviceDeSignatureDuProcessus().
#pragma once

#include <memory>
#include <string_view>

#include "platform/signature/signature_code.h"

namespace mirune {

class PolitiqueDeConfiance;  // platform/signature/politique_de_confiance.h

class SignatureLinux final : public ServiceDeSignature {
 public:
  explicit SignatureLinux(std::shared_ptr<const PolitiqueDeConfiance> politique);

  int copierInvite(const JetonDAudit& jeton, std::unique_ptr<CodeInvite>& code) override;
  int creerExigence(std::string_view texte, std::unique_ptr<Exigence>& exigence) override;
  int verifierValidite(const CodeInvite& code, const Exigence& exigence) override;

 private:
  const std::shared_ptr<const PolitiqueDeConfiance> politique_;
};

}  // namespace mirune
