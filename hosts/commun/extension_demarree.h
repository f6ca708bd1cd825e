// ExtensionDemarree: one running extension process as a file manager's module sees it, and the
// Lanceur that starts one. The module only sends calls and is told of effects and of the
// end; a test puts a scripted extension in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/base/tache.h"
#include "platform/hote/canal_hote.h"

namespace mirune::hote {

class ExtensionDemarree {
 public:
  virtual ~ExtensionDemarree() = default;
  // Sends a call; false when the channel is closed. Never waits on the extension longer
  // than a write into the socket's buffer.
  virtual bool appeler(const AppelDeLHote& appel) = 0;
};

// What a started extension reports, from its own threads: each effect read (in order),
// and, once, the end of the process (after the last effect).
struct Ecouteur {
  std::function<void(const EffetDeLExtension&)> surEffet;
  std::function<void(const std::string& comment)> surFin;
};

// Starts one extension process, or gives the reason (in French) it cannot.
using Lanceur =
    std::function<std::variant<std::unique_ptr<ExtensionDemarree>, std::string>(Ecouteur)>;

}  // namespace mirune::hote
