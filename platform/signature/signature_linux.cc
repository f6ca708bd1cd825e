/*
 * Implements the signing service on Linux on top of one trust policy. copierInvite turns an audit
 * token into a guest. creerExigence parses requirement text into an ExigenceAnalysee that holds
 * the parsed expression. verifierValidite takes both back, checks the guest's bundle against that
 * expression under the policy, and only then asks whether the process is still the same one, so a
 * check that passes on a bundle never outlives its process.
 */
#include "platform/signature/signature_linux.h"

#include <utility>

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

}  // namespace

SignatureLinux::SignatureLinux(std::shared_ptr<const PolitiqueDeConfiance> politique)
    : politique_(std::move(politique)) {}

int SignatureLinux::copierInvite(const JetonDAudit& jeton, std::unique_ptr<CodeInvite>& code) {
  code = InviteLinux::depuisJeton(jeton);
  return code ? statut::ok : statut::introuvable;
}

int SignatureLinux::creerExigence(std::string_view texte, std::unique_ptr<Exigence>& exigence) {
  auto expression = exigence::analyser(texte);
  if (!expression) {
    exigence.reset();
    return statut::exigenceInvalide;
  }
  exigence = std::make_unique<ExigenceAnalysee>(std::move(*expression));
  return statut::ok;
}

int SignatureLinux::verifierValidite(const CodeInvite& code, const Exigence& exigence) {
  // Only a guest and a requirement of the types this file builds get through. Objects made by
  // another service, or a service built with a null policy, give nonSatisfaite instead of
  // crashing.
  const auto* invite = dynamic_cast<const InviteLinux*>(&code);
  const auto* analysee = dynamic_cast<const ExigenceAnalysee*>(&exigence);
  if (invite == nullptr || analysee == nullptr || !politique_) return statut::nonSatisfaite;
  const ExecutableEnCours executable{invite->cheminDeLExecutable(), invite->executable()};
  if (verifierBundle(invite->dossierDuBundle(), executable, analysee->expression(), *politique_) !=
      Verification::valide) {
    return statut::nonSatisfaite;
  }
  // Last: what was checked is still the process at the other end, unchanged.
  return invite->enCoreLeMeme() ? statut::ok : statut::nonSatisfaite;
}

}  // namespace mirune
