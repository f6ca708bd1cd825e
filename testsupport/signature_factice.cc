/*
 * A fake code-signature backend. Each call is recorded under verrou_ before any refusal is
 * applied, so refused calls appear in appels() too. One chosen kind of call can be made to fail
 * with its status. Every object it hands out is counted, so tests can check that none outlive
 * their owners.
 */
#include "testsupport/signature_factice.h"

#include <cstring>

namespace mirune::test {

// Every object handed out counts itself among the living until released.
class SignatureFactice::Objet final : public CodeInvite, public Exigence {
 public:
  // The counter is shared, so an object that outlives its SignatureFactice still decrements a live
  // count.
  explicit Objet(std::shared_ptr<std::atomic<std::size_t>> vivants) : vivants_(std::move(vivants)) {
    ++*vivants_;
  }
  ~Objet() override { --*vivants_; }
  Objet(const Objet&) = delete;
  Objet& operator=(const Objet&) = delete;

 private:
  std::shared_ptr<std::atomic<std::size_t>> vivants_;
};

void SignatureFactice::refuser(Refus refus) {
  VerrouTenu tenu(verrou_);
  refus_ = refus;
}

std::vector<SignatureFactice::Appel> SignatureFactice::appels() const {
  VerrouTenu tenu(verrou_);
  return appels_;
}

std::vector<SignatureFactice::Appel::Genre> SignatureFactice::genres() const {
  std::vector<Appel::Genre> genres;
  // Works on the copy appels() returns, so the lock is held only while copying.
  for (const Appel& appel : appels()) genres.push_back(appel.genre);
  return genres;
}

void SignatureFactice::oublierLesAppels() {
  VerrouTenu tenu(verrou_);
  appels_.clear();
}

// Atomic, so it is read without the lock.
std::size_t SignatureFactice::objetsVivants() const { return vivants_->load(); }

int SignatureFactice::copierInvite(const JetonDAudit& jeton, std::unique_ptr<CodeInvite>& code) {
  std::int32_t pid = 0;
  // Takes the 32-bit pid from bytes 16 to 19 of the token as they lie in memory, so the token must
  // hold at least 20 bytes.
  std::memcpy(&pid, jeton.octets.data() + 16, sizeof pid);
  VerrouTenu tenu(verrou_);
  appels_.push_back(Appel{Appel::Genre::copierInvite, pid, jeton.pidfd.valide(), {}});
  // On refusal the out parameter is cleared so the caller never keeps an object from an earlier
  // call.
  if (refus_ == Refus::copierInvite) {
    code.reset();
    return statut::introuvable;
  }
  code = std::make_unique<Objet>(vivants_);
  return statut::ok;
}

int SignatureFactice::creerExigence(std::string_view texte, std::unique_ptr<Exigence>& exigence) {
  VerrouTenu tenu(verrou_);
  appels_.push_back(Appel{Appel::Genre::creerExigence, 0, false, std::string(texte)});
  if (refus_ == Refus::creerExigence) {
    exigence.reset();
    return statut::exigenceInvalide;
  }
  exigence = std::make_unique<Objet>(vivants_);
  return statut::ok;
}

// The code and requirement are not looked at. Only the refusal setting decides the result.
int SignatureFactice::verifierValidite(const CodeInvite&, const Exigence&) {
  VerrouTenu tenu(verrou_);
  appels_.push_back(Appel{Appel::Genre::verifierValidite, 0, false, {}});
  return refus_ == Refus::verifierValidite ? statut::nonSatisfaite : statut::ok;
}

}  // namespace mirune::test
