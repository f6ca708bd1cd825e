// How the application reaches a running Syncthing: the address of its REST interface and
// its API key, read from the instance's own "config.xml" (its <gui> element). The key is
// a secret: it is never logged, shown or written anywhere by the application, and no
// sentence made here contains it.
//
// Pure functions but for the reading of the file; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/refus.h"

namespace mirune {

struct AccesSyncthing {
  std::string base;        // "http://127.0.0.1:8384", "https://[::1]:8384", "http://localhost"
  std::string prise;       // the Unix socket of a GUI on "unix://…", empty otherwise
  std::string certificat;  // with TLS: the GUI's own certificate (https-cert.pem beside the
                           // configuration), the only one accepted
  std::string cle;         // the API key: secret
  std::string fichier;     // the configuration it was read from (for messages)

  friend bool operator==(const AccesSyncthing&, const AccesSyncthing&) = default;
};

// The configuration's content read: nothing but a French sentence when it has no usable
// <gui> address or no API key. `fichier` only names the file in sentences and places the
// certificate.
std::variant<AccesSyncthing, Refus> lireAccesSyncthing(std::string_view xml,
                                                       const std::string& fichier);

// The file read, as above; its size is capped (a configuration is a few kilobytes).
std::variant<AccesSyncthing, Refus> lireFichierDeSyncthing(const std::string& fichier);

// The user's own configuration: where Syncthing keeps it when started without -home,
// given the home folder and $XDG_STATE_HOME / $XDG_CONFIG_HOME (empty when unset): the
// newer place ($XDG_STATE_HOME/syncthing, ~/.local/state/syncthing) when a config.xml
// is there, otherwise the older one ($XDG_CONFIG_HOME/syncthing, ~/.config/syncthing).
std::string configurationDeSyncthingParDefaut(const std::string& maison, std::string_view xdgState,
                                              std::string_view xdgConfig);

}  // namespace mirune
