// SignatureFactice: a code-signing service for tests that accepts or refuses every peer as
// the test decides, and records the calls it receives in their order, so that a test can
// tell which checks were made, in which order, with which token and requirement, and that
// every object it handed out was released.
//
// ServiceInstalle puts a service in place of the process-wide one for the life of the
// object, and the one it found back when it goes. A check still running then ends with
// the service it began with.
//
// SignatureFactice may be called from any thread; its settings too.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/verrou.h"
#include "platform/signature/signature_code.h"

namespace mirune::test {

class SignatureFactice final : public ServiceDeSignature {
 public:
  // The call that fails first; `aucun`: every call succeeds and every peer is accepted.
  enum class Refus { aucun, copierInvite, creerExigence, verifierValidite };

  struct Appel {
    enum class Genre { copierInvite, creerExigence, verifierValidite };
    Genre genre;
    pid_t pid = 0;             // copierInvite: the pid written in the token
    bool pidfdValide = false;  // copierInvite: the token carried a pidfd
    std::string texte;         // creerExigence: the requirement text
  };

  explicit SignatureFactice(Refus refus = Refus::aucun) : refus_(refus) {}

  void refuser(Refus refus);
  void accepterTout() { refuser(Refus::aucun); }
  void refuserTout() { refuser(Refus::verifierValidite); }

  std::vector<Appel> appels() const;
  // The genres of the calls, in order, e.g. {copierInvite, creerExigence, verifierValidite}.
  std::vector<Appel::Genre> genres() const;
  void oublierLesAppels();
  // Objects handed out and not yet released.
  std::size_t objetsVivants() const;

  int copierInvite(const JetonDAudit& jeton, std::unique_ptr<CodeInvite>& code) override;
  int creerExigence(std::string_view texte, std::unique_ptr<Exigence>& exigence) override;
  int verifierValidite(const CodeInvite& code, const Exigence& exigence) override;

 private:
  class Objet;

  mutable Verrou verrou_;
  Refus refus_ GUARDED_BY(verrou_);
  std::vector<Appel> appels_ GUARDED_BY(verrou_);
  // Shared with the objects handed out, which may outlive the service.
  const std::shared_ptr<std::atomic<std::size_t>> vivants_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// Installs `service` as the process-wide code-signing service until destroyed.
class ServiceInstalle {
 public:
  explicit ServiceInstalle(std::shared_ptr<ServiceDeSignature> service)
      : remplacement_(serviceDeSignatureDuProcessus(), std::move(service)) {}

 private:
  const ObjetDuProcessus<ServiceDeSignature>::Remplacement remplacement_;
};

}  // namespace mirune::test
