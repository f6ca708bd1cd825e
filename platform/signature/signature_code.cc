// The production code-signing service: guests found through their pidfd and /proc
// (platform/invite_linux.h), requirements parsed by platform/exigence.h, validity checked
// by platform/signature_bundle.h against a trust policy.
#include "platform/signature/signature_code.h"

#include "platform/signature/exigence.h"
#include "platform/signature/invite_linux.h"
#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/signature_bundle.h"

namespace mirune {
namespace {

class ExigenceAnalysee final : public Exigence {
 public:
  explicit ExigenceAnalysee(exigence::Expression expression) : expression_(std::move(expression)) {}
  const exigence::Expression& expression() const { return expression_; }

 private:
  exigence::Expression expression_;
};

class SignatureLinux final : public ServiceDeSignature {
 public:
  explicit SignatureLinux(std::shared_ptr<const PolitiqueDeConfiance> politique)
      : politique_(std::move(politique)) {}

  int copierInvite(const JetonDAudit& jeton, std::unique_ptr<CodeInvite>& code) override {
    code = InviteLinux::depuisJeton(jeton);
    return code ? statut::ok : statut::introuvable;
  }

  int creerExigence(std::string_view texte, std::unique_ptr<Exigence>& exigence) override {
    auto expression = exigence::analyser(texte);
    if (!expression) {
      exigence.reset();
      return statut::exigenceInvalide;
    }
    exigence = std::make_unique<ExigenceAnalysee>(std::move(*expression));
    return statut::ok;
  }

  int verifierValidite(const CodeInvite& code, const Exigence& exigence) override {
    const auto* invite = dynamic_cast<const InviteLinux*>(&code);
    const auto* analysee = dynamic_cast<const ExigenceAnalysee*>(&exigence);
    if (invite == nullptr || analysee == nullptr || !politique_) return statut::nonSatisfaite;
    const ExecutableEnCours executable{invite->cheminDeLExecutable(), invite->executable()};
    if (verifierBundle(invite->dossierDuBundle(), executable, analysee->expression(),
                       *politique_) != Verification::valide) {
      return statut::nonSatisfaite;
    }
    // Last: what was checked is still the process at the other end, unchanged.
    return invite->enCoreLeMeme() ? statut::ok : statut::nonSatisfaite;
  }

 private:
  const std::shared_ptr<const PolitiqueDeConfiance> politique_;
};

std::shared_ptr<ServiceDeSignature>& remplacant() {
  static std::shared_ptr<ServiceDeSignature> service;
  return service;
}

}  // namespace

std::shared_ptr<ServiceDeSignature> creerServiceDeSignature(
    std::shared_ptr<const PolitiqueDeConfiance> politique) {
  return std::make_shared<SignatureLinux>(std::move(politique));
}

ServiceDeSignature& serviceDeSignature() {
  if (auto& service = remplacant()) return *service;
  // The compiled-in roots, held without ownership: they live as long as the process.
  static SignatureLinux production(std::shared_ptr<const PolitiqueDeConfiance>(
      std::shared_ptr<void>{}, &PolitiqueDeConfiance::compilee()));
  return production;
}

void remplacerServiceDeSignature(std::shared_ptr<ServiceDeSignature> service) {
  remplacant() = std::move(service);
}

}  // namespace mirune
