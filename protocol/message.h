// Reponse, Message and their reader: what the desktop application writes to the
// extension. Every incoming line is either the response to one request (its identifier
// and a Reponse) or a push the application sends unasked when its state changes (its
// badge generation, its synced roots, whether it is ready). A line that is neither is
// dropped: the protocol has no error reply.
//
// Reponse and Message are plain values; any thread. LecteurDeMessages owns one JSON
// parser, reused from line to line, and serves one thread at a time (the link's reader
// keeps one per connection); Message::lire makes its own for each call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace simdjson::dom {
class parser;
}

namespace mirune {

// The body of a response; each field is absent unless the line gives it, and a Reponse
// with no field at all is a valid answer.
struct Reponse {
  std::optional<bool> pret;                         // the application says it is ready
  std::optional<std::uint64_t> gen;                 // its badge generation (answer to `etat`)
  std::optional<std::vector<std::string>> racines;  // its synced roots (answer to `etat`)
  // One badge word per requested path, in the request's order (answer to `pastilles`):
  // a Pastille identifier, or "" for no badge. Any other word from the line is read as "".
  std::optional<std::vector<std::string>> pastilles;
  std::optional<bool> recu;  // the application has received a gesture

  friend bool operator==(const Reponse&, const Reponse&) = default;
};

// A decoded incoming line.
class Message {
 public:
  // The answer to the request that was sent with identifier `id`.
  struct CasReponse {
    std::uint64_t id = 0;
    Reponse reponse;
    friend bool operator==(const CasReponse&, const CasReponse&) = default;
  };
  // The application's state, sent unasked.
  struct CasPoussee {
    std::uint64_t gen = 0;
    std::vector<std::string> racines;
    bool pret = false;
    friend bool operator==(const CasPoussee&, const CasPoussee&) = default;
  };

  Message(CasReponse reponse) : cas_(std::move(reponse)) {}  // NOLINT: implicit on purpose
  Message(CasPoussee poussee) : cas_(std::move(poussee)) {}  // NOLINT: implicit on purpose

  // The case this message holds, for std::visit; or one of them, or null when it is the
  // other.
  const std::variant<CasReponse, CasPoussee>& cas() const { return cas_; }
  const CasReponse* reponse() const { return std::get_if<CasReponse>(&cas_); }
  const CasPoussee* poussee() const { return std::get_if<CasPoussee>(&cas_); }

  // Decodes one line (without its 0x0A), or gives nothing when the line is rejected:
  // longer than Protocole::ligneMax bytes, not one JSON object, without an integer "v",
  // with a listed key of the wrong type, of another version than Protocole::version, or
  // neither a response ("id" and "r") nor a push (a top-level "gen"). Uses a parser made
  // for this call; a caller that reads many lines should keep a LecteurDeMessages.
  //
  // Reading rules: keys match by exact name and unknown keys are ignored; null counts as
  // absent; integers must be written as JSON integers within their type's range (1.0 or
  // 1e2 are not integers); strings and arrays of strings hold valid UTF-8 strings only.
  // The JSON reader cannot hold an integer written beyond 64 bits (2^64 or more, or below
  // -2^63), a number beyond a double's range (1e999) or arrays and objects nested more
  // than 1024 deep: such a line is rejected wherever they are, under an unknown key too.
  // A key given twice in one object takes its last value (a last null makes it absent),
  // and every occurrence must still have the right type.
  static std::optional<Message> lire(std::string_view ligne);

  friend bool operator==(const Message&, const Message&) = default;

 private:
  std::variant<CasReponse, CasPoussee> cas_;
};

// Reads lines as Message::lire does, with one parser kept from line to line.
class LecteurDeMessages {
 public:
  LecteurDeMessages();
  ~LecteurDeMessages();
  LecteurDeMessages(LecteurDeMessages&&) noexcept;
  LecteurDeMessages& operator=(LecteurDeMessages&&) noexcept;
  LecteurDeMessages(const LecteurDeMessages&) = delete;
  LecteurDeMessages& operator=(const LecteurDeMessages&) = delete;

  std::optional<Message> lire(std::string_view ligne);

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;  // never null but after a move
};

}  // namespace mirune
