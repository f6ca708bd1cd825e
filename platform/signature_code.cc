/*
 * Provides the process-wide signing service. serviceDeSignature returns whatever
 * remplacerServiceDeSignature last installed, and otherwise a SignatureAbsente that refuses every
 * guest and every requirement.
 */
#include "platform/signature_code.h"

#include <atomic>

namespace mirune {
namespace {

// Refuses every peer: no code is found for any guest.
class SignatureAbsente final : public ServiceDeSignature {
 public:
  int copierInvite(const JetonDAudit&, std::unique_ptr<CodeInvite>& code) override {
    code.reset();
    return statut::introuvable;
  }
  int creerExigence(std::string_view, std::unique_ptr<Exigence>& exigence) override {
    exigence.reset();
    return statut::exigenceInvalide;
  }
  int verifierValidite(const CodeInvite&, const Exigence&) override {
    return statut::nonSatisfaite;
  }
};

std::shared_ptr<ServiceDeSignature>& remplacant() {
  static std::shared_ptr<ServiceDeSignature> service;
  return service;
}

}  // namespace

ServiceDeSignature& serviceDeSignature() {
  // Passing a null pointer to remplacerServiceDeSignature brings back the refusing default,
  // because a null service fails this test.
  if (auto& service = remplacant()) return *service;
  static SignatureAbsente production;
  return production;
}

void remplacerServiceDeSignature(std::shared_ptr<ServiceDeSignature> service) {
  remplacant() = std::move(service);
}

}  // namespace mirune
