// The desktop application's side of the line protocol: reading the extension's request
// lines, and writing the lines it sends back (responses and pushes) and the content of
// the roots file. Every line is one compact JSON object followed by a single 0x0A;
// strings are written as the extension writes its own (platform/base/ecriture_json.h).
//
// The writers are pure functions; any thread. A LecteurDeDemandes owns one JSON parser,
// reused from line to line, and serves one thread at a time (one per connection).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/demande.h"
#include "protocol/message.h"

namespace simdjson::dom {
class parser;
}

namespace mirune {

// A request as the application read it: its identifier and what it asks.
struct DemandeRecue {
  std::uint64_t id = 0;
  Demande demande = Demande::etat();

  friend bool operator==(const DemandeRecue&, const DemandeRecue&) = default;
};

// Reads request lines strictly. A line is a request when it is one JSON object (nothing
// but white space around it) whose "v" is the integer 1, whose "id" is an integer from 0
// to 2^64 - 1, whose "q" is one of the four words ("pastilles", "copier-lien", "envoyer",
// "etat") and, for the three words that name items, whose "chemins" is an array of at
// most Protocole::cheminsMax strings of at most Protocole::cheminMax bytes each. Keys
// match by exact name; unknown keys are ignored; null counts as absent; a key given
// twice takes its last value, and every occurrence must have the right type. "chemins"
// is ignored for "etat" when its type is right. Anything else is no request: nothing.
class LecteurDeDemandes {
 public:
  LecteurDeDemandes();
  ~LecteurDeDemandes();
  LecteurDeDemandes(const LecteurDeDemandes&) = delete;
  LecteurDeDemandes& operator=(const LecteurDeDemandes&) = delete;

  // One line, without its 0x0A; longer than Protocole::ligneMax bytes is no request.
  std::optional<DemandeRecue> lire(std::string_view ligne);

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;
};

// {"v":1,"id":<id>,"r":{...}} and 0x0A, the body holding the fields of `reponse` that are
// present ("pret", "gen", "racines", "pastilles", "recu", in that order). Nothing when a
// string is not UTF-8 or the line would hold more than Protocole::ligneMax bytes before
// its 0x0A (the most the extension reads).
std::optional<std::string> ligneDeReponse(std::uint64_t id, const Reponse& reponse);

// {"v":1,"gen":<gen>,"racines":[...],"pret":<pret>} and 0x0A; nothing on the same
// failures as ligneDeReponse.
std::optional<std::string> ligneDePoussee(std::uint64_t gen,
                                          const std::vector<std::string>& racines, bool pret);

// The content of "racines.json": {"v":1,"racines":[...]} and 0x0A. Nothing when a root
// is not UTF-8 or the content would be larger than the extension reads
// (Racines::fichierMax).
std::optional<std::string> contenuDesRacines(const std::vector<std::string>& racines);

}  // namespace mirune
