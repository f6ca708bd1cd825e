// Configuration: the identity the extension accepts, derived once at start-up from the
// extension's bundle identifier: the desktop application it belongs to, the application
// group whose container holds the socket and the roots file, and whether it is the debug
// variant. An immutable value; any thread may read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirune {

struct Configuration {
  std::string application;
  std::string groupe;
  bool miseAuPoint = false;

  // The code-signing team under which the application and its extension are signed.
  static constexpr std::string_view equipe = "M1RUNE4F7Q";

  // Accepts "<base>.finder" for the two known bases; nothing for every other identifier.
  static std::optional<Configuration> depuisIdentifiant(std::string_view identifiantExtension);

  // The code-signing requirement the process listening on the socket must satisfy.
  std::string exigenceApplication() const;

  bool operator==(const Configuration&) const = default;
};

}  // namespace mirune
