// What a fast application does with the extension's badge requests, for the benchmarks: one
// simdjson DOM parse per request line (as the desktop application reads them, with a
// parser reused from line to line), then an answer written from a line made ready in
// advance, every path given the same badge word. The benchmarks' fake application and the
// limit they are measured against both answer with these, so that neither carries the
// cost of a test double's own parser or bookkeeping.
//
// A LecteurRapide owns its parser and serves one thread at a time. ReponsesPretes is
// immutable once built; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class parser;
}

namespace mirune::test {

// What the fast reader takes from a request line: enough to answer it.
struct EnTeteDeRequete {
  std::uint64_t id = 0;
  bool pastilles = false;   // "q" is "pastilles"
  std::size_t chemins = 0;  // the number of strings in "chemins"
};

class LecteurRapide {
 public:
  LecteurRapide();
  ~LecteurRapide();
  LecteurRapide(const LecteurRapide&) = delete;
  LecteurRapide& operator=(const LecteurRapide&) = delete;

  // One line without its 0x0A: nothing when it is not a JSON object with an integer "v"
  // and "id", a string "q" and, if present, an array of strings "chemins".
  std::optional<EnTeteDeRequete> lire(std::string_view ligne);

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;
};

class ReponsesPretes {
 public:
  // Answers that give every path `mot`.
  explicit ReponsesPretes(std::string mot);

  const std::string& mot() const { return mot_; }
  // Appends the answer line to request `id` for `chemins` paths (at most
  // Protocole::cheminsMax), its 0x0A included.
  void ecrireDans(std::string& sortie, std::uint64_t id, std::size_t chemins) const;

 private:
  std::string mot_;
  std::string mots_;                   // ["mot","mot",... for the most paths a request holds
  std::vector<std::size_t> coupures_;  // coupures_[n]: the length of mots_ that holds n words
};

}  // namespace mirune::test
