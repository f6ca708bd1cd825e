// ClientHttp: the application's HTTP client for Syncthing's REST interface (libcurl).
// Every request carries the API key in its "X-API-Key" header and nowhere else (never in
// a URL, never in a log); a body is read up to `corpsMax` bytes.
//
// One thread makes the requests (one at a time: the connection is kept and reused);
// `interrompre` may be called from any thread, and makes the request under way, and every
// later one, end at once with `Echec::interrompu`, so that a long poll never holds a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "app/configuration_syncthing.h"

namespace mirune {

class ClientHttp {
 public:
  enum class Methode { get, post, patch };
  enum class Echec {
    injoignable,  // nobody answers at the address (Syncthing not running), or a broken exchange
    interrompu,   // interrompre() was called
    trop,         // a body longer than corpsMax
  };
  struct Reponse {
    long statut = 0;  // 200, 403...
    std::string corps;
  };
  static constexpr std::size_t corpsMax = 256u * 1024 * 1024;

  ClientHttp();
  ~ClientHttp();
  ClientHttp(const ClientHttp&) = delete;
  ClientHttp& operator=(const ClientHttp&) = delete;

  // `chemin` is the path and query after the base ("/rest/system/ping"), its values
  // already escaped (see echapper); `corps`, a JSON body for post and patch. `delai`
  // bounds the whole exchange.
  std::variant<Reponse, Echec> executer(Methode methode, const AccesSyncthing& acces,
                                        std::string_view chemin, std::chrono::milliseconds delai,
                                        const std::string& corps = {});
  void interrompre();

  // A query value with every byte but unreserved ones percent-encoded.
  static std::string echapper(std::string_view valeur);

 private:
  void* multi_;  // CURLM*
  void* easy_;   // CURL*, reused so that its connection is kept
  std::atomic<bool> interrompu_{false};
};

}  // namespace mirune
