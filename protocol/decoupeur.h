// Decoupeur: turns the chunks read from the application's socket back into whole lines.
// The separator is the single byte 0x0A; no other byte means anything here (a 0x0D
// before it stays at the end of its line, nothing is trimmed) and an empty line is a line.
// It also enforces the incoming line limit: more than Protocole::ligneMax bytes of one
// line, finished or not, is an error that ends the stream.
//
// Owns the bytes of the unfinished line. Used by one thread at a time (the reader of
// one connection); it takes no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

class Decoupeur {
 public:
  Decoupeur() = default;

  // Takes the chunk just read. Gives the complete lines it finishes, in order, each in a
  // buffer of its own without its 0x0A (possibly none); or nothing when a line, finished
  // or not, holds more than Protocole::ligneMax bytes. Then no line of this chunk is
  // given, and every later call gives nothing too: the stream has lost its framing.
  std::optional<std::vector<std::string>> ajouter(std::string_view morceau);

  // The bytes of the unfinished line, kept for the next chunk.
  const std::string& tampon() const { return tampon_; }

 private:
  std::string tampon_;  // never holds a 0x0A between two calls
  bool enPanne_ = false;
};

}  // namespace mirune
