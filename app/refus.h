// Refus: why the application cannot do what it was asked at start-up (a bad command
// line, a container or roots file it cannot write, a socket it cannot listen on): one
// French sentence for the user. Its callers only show it and stop.
#pragma once

#include <string>

namespace mirune {

struct Refus {
  std::string phrase;

  friend bool operator==(const Refus&, const Refus&) = default;
};

}  // namespace mirune
