#include "platform/signature/signature_code.h"

#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/signature_linux.h"

namespace mirune {
namespace {

std::shared_ptr<ServiceDeSignature> creerLeServiceDeProduction() {
  // The compiled-in roots, held without ownership: they live as long as the process.
  return std::make_shared<SignatureLinux>(std::shared_ptr<const PolitiqueDeConfiance>(
      std::shared_ptr<void>{}, &PolitiqueDeConfiance::compilee()));
}

}  // namespace

ObjetDuProcessus<ServiceDeSignature>& serviceDeSignatureDuProcessus() {
  static auto& objet = *new ObjetDuProcessus<ServiceDeSignature>(&creerLeServiceDeProduction);
  return objet;
}

std::shared_ptr<ServiceDeSignature> serviceDeSignature() {
  return serviceDeSignatureDuProcessus().actuel();
}

}  // namespace mirune
