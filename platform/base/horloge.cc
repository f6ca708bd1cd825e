#include "platform/base/horloge.h"

namespace mirune {
namespace {

class HorlogeMonotone final : public SourceDuTemps {
 public:
  Instant maintenant() const override { return std::chrono::steady_clock::now(); }

  void attendre(PointDAttente& point, Instant echeance) override REQUIRES(point.verrou) {
    if (echeance == Instant::max()) {
      point.condition.attendre(point.verrou);
      return;
    }
    // A deadline far away is waited for in steps of at most an hour: the caller re-arms the
    // wait, which keeps the time given to the condition variable in a range every layer
    // handles.
    const Instant maintenant = std::chrono::steady_clock::now();
    const Instant reveil = echeance - maintenant > attenteMax ? maintenant + attenteMax : echeance;
    point.condition.attendreJusqua(point.verrou, reveil);
  }

 private:
  static constexpr Duree attenteMax = std::chrono::hours(1);
};

}  // namespace

SourceDuTemps::Instant echeanceApres(SourceDuTemps::Instant maintenant,
                                     SourceDuTemps::Duree delai) {
  if (delai <= SourceDuTemps::Duree::zero()) return maintenant;
  if (delai >= SourceDuTemps::Instant::max() - maintenant) return SourceDuTemps::Instant::max();
  return maintenant + delai;
}

std::shared_ptr<SourceDuTemps> horlogeMonotone() {
  // Never destroyed: a queue may still be created or read the time while the process exits.
  static const auto* const horloge =
      new std::shared_ptr<SourceDuTemps>(std::make_shared<HorlogeMonotone>());
  return *horloge;
}

}  // namespace mirune
