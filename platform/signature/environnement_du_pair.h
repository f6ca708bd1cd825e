// The environment variables that make the dynamic loader, or a library that a program
// may use, load code chosen by whoever started the program: a peer started with any of
// them may run code that no signature covers, mapped after its check (a library's
// configuration read on first use, a module found on a path). The whole list, with the
// reason for each, is in environnement_du_pair.cc.
//
// Stateless; any thread may call these.
#pragma once

#include <optional>
#include <string_view>

namespace mirune {

struct VariableDangereuse {
  std::string_view nom;  // the variable's name, or the family's prefix
  bool famille;          // every name that begins with `nom`
  std::string_view raison;
};

// The variable of that name that may load code, if it is one.
std::optional<VariableDangereuse> variableDangereuse(std::string_view nom);

// The first dangerous variable of an environment as /proc/<pid>/environ gives it
// ("NAME=value" entries, each ended by a zero byte); nothing when there is none.
std::optional<VariableDangereuse> premiereVariableDangereuse(std::string_view environnement);

}  // namespace mirune
