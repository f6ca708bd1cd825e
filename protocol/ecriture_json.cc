/*
 * Forwards to json::ecrireChaine, so both writers give identical bytes.
 */
#include "protocol/ecriture_json.h"

#include "platform/base/ecriture_json.h"

namespace mirune {

void ecrireChaineJson(std::string& sortie, std::string_view texte) {
  json::ecrireChaine(sortie, texte);
}

}  // namespace mirune
