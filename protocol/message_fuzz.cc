// Any bytes given as one line: Message::lire must accept or reject them without fault,
// and a reader kept from line to line must agree with a fresh one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/message.h"
#include "protocol/pastille.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  static mirune::LecteurDeMessages lecteur;
  const std::string_view ligne(reinterpret_cast<const char*>(donnees), taille);
  const auto message = mirune::Message::lire(ligne);
  if (lecteur.lire(ligne) != message) std::abort();
  if (message) {
    if (const auto* reponse = message->reponse(); reponse && reponse->reponse.pastilles) {
      for (const auto& mot : *reponse->reponse.pastilles) {
        if (!mot.empty() && !mirune::pastilleDe(mot)) std::abort();
      }
    }
  }
  return 0;
}
