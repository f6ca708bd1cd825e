#include "platform/base/ecriture_json.h"

#include <cmath>

namespace mirune::json {

void ecrireChaine(std::string& sortie, std::string_view texte) {
  static constexpr char kHexa[] = "0123456789abcdef";
  sortie.push_back('"');
  // Runs of bytes that need no escape (nearly every byte of a path) are copied whole.
  std::size_t tel = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const char c = texte[i];
    const auto octet = static_cast<unsigned char>(c);
    if (octet >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
    sortie.append(texte.data() + tel, i - tel);
    tel = i + 1;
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
      default:
        sortie += "\\u00";
        sortie.push_back(kHexa[octet >> 4]);
        sortie.push_back(kHexa[octet & 0x0F]);
    }
  }
  sortie.append(texte.data() + tel, texte.size() - tel);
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
