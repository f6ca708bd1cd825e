// Any bytes, cut into paths by the input itself (the first byte of each path gives its
// length): each path's JSON string is as long as measured, a request of those paths has a
// line exactly when each of them can be written, the line reads back to the same paths,
// and the batches hold every path that can be written, in order, each batch with its line.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ecriture_json.h"
#include "protocol/demande.h"

namespace {

void verifierLaChaine(std::string_view chemin) {
  std::string ecrite = "[";
  mirune::json::ecrireChaine(ecrite, chemin);
  if (ecrite.size() - 1 != mirune::json::longueurDeChaine(chemin)) std::abort();
  std::string dans(ecrite.size() - 1, '\0');
  if (mirune::json::ecrireChaineDans(dans.data(), chemin) != dans.data() + dans.size() ||
      dans != std::string_view(ecrite).substr(1)) {
    std::abort();
  }
  bool ascii = true;
  for (const char c : chemin) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (mirune::json::mesurerChaine(chemin).ascii != ascii) std::abort();
}

// The paths of a line, read back by the JSON reader.
std::vector<std::string> relire(const std::string& ligne) {
  if (ligne.empty() || ligne.back() != '\n' || ligne.find('\n') != ligne.size() - 1) std::abort();
  simdjson::dom::parser lecteur;
  simdjson::dom::array chemins;
  if (lecteur.parse(ligne.data(), ligne.size() - 1)["chemins"].get_array().get(chemins)) {
    std::abort();
  }
  std::vector<std::string> relus;
  for (const simdjson::dom::element element : chemins) {
    std::string_view chemin;
    if (element.get_string().get(chemin)) std::abort();
    relus.emplace_back(chemin);
  }
  return relus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view entree(reinterpret_cast<const char*>(donnees), taille);
  std::vector<std::string> chemins, ecrivables;
  std::size_t position = 0;
  while (position < entree.size()) {
    const auto longueur = static_cast<unsigned char>(entree[position++]);
    chemins.emplace_back(entree.substr(position, longueur));
    position += chemins.back().size();
  }
  for (const std::string& chemin : chemins) {
    verifierLaChaine(chemin);
    if (mirune::Demande::cheminEcrivable(chemin)) ecrivables.push_back(chemin);
  }

  // Paths of at most 255 bytes: 256 of them, all escaped, still fit in a line, so only
  // their number or an unwritable one refuses the request.
  const auto ligne = mirune::Demande::pastilles(chemins).ligne(7);
  const bool attendue = chemins.size() <= 256 && ecrivables.size() == chemins.size();
  if (ligne.has_value() != attendue) std::abort();
  if (ligne && relire(*ligne) != chemins) std::abort();

  std::vector<std::string> joints;
  for (const auto& lot : mirune::Demande::lotsDePastilles(chemins)) {
    const auto sienne =
        mirune::Demande::pastilles(lot).ligne(std::numeric_limits<std::uint64_t>::max());
    if (!sienne || relire(*sienne) != lot) std::abort();
    joints.insert(joints.end(), lot.begin(), lot.end());
  }
  if (joints != ecrivables) std::abort();
  return 0;
}
