/*
 * Runs one HTTP exchange at a time with Syncthing's REST interface. It uses a single libcurl easy
 * handle, driven through a multi handle so that the wait can be woken from another thread.
 * executer resets and configures the easy handle, then loops on perform and poll until libcurl
 * reports the transfer done or interrompu_ is set, and turns the outcome into a Reponse or an
 * Echec. The body is gathered by recevoir through a Reception that points into the Reponse being
 * built. interrompre sets the shared atomic flag and wakes the poll; nothing clears the flag, so
 * every later call returns at once.
 */
#include "app/client_http.h"

#include <curl/curl.h>

#include <mutex>

namespace mirune {
namespace {

// Write context handed to libcurl: corps is the body being built, and trop records that the cap
// was reached, so executer can tell a size refusal from a network failure.
struct Reception {
  std::string* corps;
  bool trop = false;
};

std::size_t recevoir(char* donnees, std::size_t taille, std::size_t nombre, void* contexte) {
  auto* reception = static_cast<Reception*>(contexte);
  const std::size_t n = taille * nombre;
  // The check comes before the append, so the body never exceeds corpsMax. Returning a count other
  // than n makes libcurl abort the transfer with a write error, which executer reports as
  // Echec::trop because it tests trop before the result code.
  if (reception->corps->size() + n > ClientHttp::corpsMax) {
    reception->trop = true;
    return 0;  // ends the transfer
  }
  reception->corps->append(donnees, n);
  return n;
}

void initialiserCurl() {
  static std::once_flag fait;
  // Global initialisation runs once for the process, whichever instance is built first and on
  // whatever thread.
  std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

ClientHttp::ClientHttp() {
  initialiserCurl();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
}

ClientHttp::~ClientHttp() {
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void ClientHttp::interrompre() {
  interrompu_ = true;
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

std::string ClientHttp::echapper(std::string_view valeur) {
  static constexpr char kHexa[] = "0123456789ABCDEF";
  std::string texte;
  for (const char c : valeur) {
    const auto octet = static_cast<unsigned char>(c);
    if ((octet >= 'a' && octet <= 'z') || (octet >= 'A' && octet <= 'Z') ||
        (octet >= '0' && octet <= '9') || octet == '-' || octet == '.' || octet == '_' ||
        octet == '~') {
      texte.push_back(c);
    } else {
      texte.push_back('%');
      // Each escaped byte becomes two upper-case hex digits, high nibble first: a space (0x20)
      // gives "%20", and the first UTF-8 byte of "é", 0xC3, gives "%C3".
      texte.push_back(kHexa[octet >> 4]);
      texte.push_back(kHexa[octet & 0x0F]);
    }
  }
  return texte;
}

std::variant<ClientHttp::Reponse, ClientHttp::Echec> ClientHttp::executer(
    Methode methode, const AccesSyncthing& acces, std::string_view chemin,
    std::chrono::milliseconds delai, const std::string& corps) {
  if (interrompu_) return Echec::interrompu;
  auto* multi = static_cast<CURLM*>(multi_);
  auto* easy = static_cast<CURL*>(easy_);
  // The reset clears every option left by the previous request while libcurl keeps its open
  // connection, so each request carries only the options set below.
  curl_easy_reset(easy);

  Reponse reponse;
  Reception reception{&reponse.corps};
  const std::string url = acces.base + std::string(chemin);
  const std::string entete = "X-API-Key: " + acces.cle;
  curl_slist* entetes = curl_slist_append(nullptr, entete.c_str());
  if (!corps.empty()) entetes = curl_slist_append(entetes, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, entetes);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");  // loopback only: never through a proxy
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(delai.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &recevoir);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reception);
  if (!acces.prise.empty()) curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, acces.prise.c_str());
  if (!acces.certificat.empty()) {
    // Syncthing's GUI certificate is self-signed and names "syncthing", not the address:
    // it is trusted as its own authority, alone, and the name is not checked.
    curl_easy_setopt(easy, CURLOPT_CAINFO, acces.certificat.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (methode != Methode::get) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, corps.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(corps.size()));
    if (methode == Methode::patch) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
  }

  curl_multi_add_handle(multi, easy);
  CURLcode resultat = CURLE_OK;
  bool fini = false;
  // Drives the transfer until libcurl reports it done. Each poll waits at most a second and is
  // woken early by interrompre; the flag is checked on both sides of the poll, so an interruption
  // that arrives during the wait is seen without another round.
  while (!fini) {
    int enCours = 0;
    if (curl_multi_perform(multi, &enCours) != CURLM_OK) {
      resultat = CURLE_FAILED_INIT;
      break;
    }
    int restants = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &restants)) {
      if (message->msg == CURLMSG_DONE) {
        resultat = message->data.result;
        fini = true;
      }
    }
    if (fini) break;
    if (interrompu_) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (interrompu_) break;
  }
  // The easy handle must leave the multi handle before the next call resets and re-adds it. The
  // header list is freed only now because libcurl reads it during the transfer.
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(entetes);
  // Nothing of the request (its header holds the key) stays in the handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

  // The order of the checks matters: an interruption wins, then an oversized body, which also ends
  // with a libcurl error, then any other error. The status code is read only after a completed
  // transfer.
  if (!fini) return Echec::interrompu;
  if (reception.trop) return Echec::trop;
  if (resultat != CURLE_OK) return Echec::injoignable;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reponse.statut);
  return reponse;
}

}  // namespace mirune
