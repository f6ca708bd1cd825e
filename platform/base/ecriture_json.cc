#include "platform/base/ecriture_json.h"

#include <cmath>

namespace mirune::json {

void ecrireChaine(std::string& sortie, std::string_view texte) {
  static constexpr char kHexa[] = "0123456789abcdef";
  sortie.push_back('"');
  for (const char c : texte) {
    switch (c) {
      case '"':
        sortie += "\\\"";
        break;
      case '\\':
        sortie += "\\\\";
        break;
      case '/':
        sortie += "\\/";
        break;
      case '\b':
        sortie += "\\b";
        break;
      case '\f':
        sortie += "\\f";
        break;
      case '\n':
        sortie += "\\n";
        break;
      case '\r':
        sortie += "\\r";
        break;
      case '\t':
        sortie += "\\t";
        break;
      default: {
        const auto octet = static_cast<unsigned char>(c);
        if (octet < 0x20) {
          sortie += "\\u00";
          sortie.push_back(kHexa[octet >> 4]);
          sortie.push_back(kHexa[octet & 0x0F]);
        } else {
          sortie.push_back(c);
        }
      }
    }
  }
  sortie.push_back('"');
}

void ecrireNombre(std::string& sortie, double valeur) {
  if (!std::isfinite(valeur)) {
    sortie.push_back('0');
    return;
  }
  char chiffres[32];
  const auto fin = std::to_chars(std::begin(chiffres), std::end(chiffres), valeur).ptr;
  sortie.append(chiffres, fin);
}

}  // namespace mirune::json
