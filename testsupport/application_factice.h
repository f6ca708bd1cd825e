// ApplicationFactice: a scripted stand-in for the desktop application, listening on
// "finder.sock" in a test's folder, for the tests of the link and of the extension. It
// records every request line it reads, answers on demand or automatically, pushes, sends
// any bytes (garbage, overlong lines), stops reading, cuts a connection, and quits. Whether
// the link accepts it is the code-signing service's decision (see signature_factice.h):
// it runs in the test's own process, as the test's user.
//
// A thread of its own accepts connections and reads them. Any thread may drive it; its
// waits synchronise on what it has seen, with a deadline. The destructor quits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/descripteur.h"
#include "platform/base/verrou.h"
#include "testsupport/reponses_pretes.h"

namespace mirune::test {

// One request line as the fake application read it.
struct RequeteRecue {
  std::string ligne;     // the line, without its 0x0A
  bool lisible = false;  // a JSON object with an integer "v" and "id" and a string "q"
  std::int64_t v = 0;
  std::uint64_t id = 0;
  std::string q;
  std::optional<std::vector<std::string>> chemins;  // absent when the line has none
  std::size_t connexion = 0;                        // the connection it came on, from 1
};

class ApplicationFactice {
 public:
  using Duree = std::chrono::steady_clock::duration;
  // Given a request, the text of the "r" object to answer with, or nothing for no answer.
  using Repondeur = std::function<std::optional<std::string>(const RequeteRecue&)>;

  static constexpr Duree attenteParDefaut = std::chrono::seconds(10);

  // Nothing is created until lier() or ecouter().
  explicit ApplicationFactice(std::string dossier);
  ~ApplicationFactice();
  ApplicationFactice(const ApplicationFactice&) = delete;
  ApplicationFactice& operator=(const ApplicationFactice&) = delete;

  // <dossier>/finder.sock
  const std::string& prise() const { return prise_; }

  // Creates the socket file with nobody listening on it: connecting gets ECONNREFUSED.
  bool lier();
  // Listens (binding first when lier() was not called) and accepts connections.
  bool ecouter();
  // The application quits: every connection and the listening socket close, and the
  // socket file is removed. ecouter() may be called again afterwards.
  void quitter();

  // Answers every request from now on with what `repondeur` gives (nullptr: no answer).
  void repondreAutomatiquement(Repondeur repondeur);
  // Writes {"v":1,"id":<id>,"r":<corps>} and a line feed on the latest connection.
  bool repondre(std::uint64_t id, std::string_view corps = "{}");
  // Writes a push {"v":1,"gen":..,"racines":[..],"pret":..} on the latest connection.
  bool pousser(std::uint64_t gen, const std::vector<std::string>& racines, bool pret);
  // Writes these bytes as they are on the latest connection; false when it cannot.
  bool envoyer(std::string_view octets);
  // The same from a child process of its own: another writer than the process that
  // listens, which the link checked.
  bool envoyerDUnAutreProcessus(std::string_view octets);

  // Stops reading every connection (so that the link's writes eventually block), or
  // starts again.
  void arreterDeLire();
  void reprendreLaLecture();
  // From now on reads at most `octets` at a time, then pauses `pause` before reading again:
  // a slow application whose socket drains bit by bit.
  void lireAuCompteGouttes(std::size_t octets, Duree pause);
  // Ends the latest connection from the application's side; it keeps listening.
  void couper();
  // From now on, ends every connection as soon as it is accepted.
  void couperDesLAcceptation();

  std::size_t connexions() const;  // connections accepted so far
  std::size_t fermetures() const;  // connections ended so far, by either side
  bool attendreConnexions(std::size_t nombre, Duree attente = attenteParDefaut);
  bool attendreFermetures(std::size_t nombre, Duree attente = attenteParDefaut);
  // The next request not yet taken, in order of arrival.
  std::optional<RequeteRecue> attendreRequete(Duree attente = attenteParDefaut);
  // Every request read so far, taken or not.
  std::vector<RequeteRecue> requetes() const;
  // From now on, keeps no record of the requests it reads (it still answers them): for a
  // long run that only needs the answers, such as a benchmark.
  void oublierLesRequetes();
  // From now on answers every "pastilles" request with `pretes` (every path given the same
  // word), reading the request with the fast reader alone: such requests are neither
  // recorded nor handed to the Repondeur. What a real application costs, for the
  // benchmarks. Nullptr: back to the usual way.
  void repondreVite(std::shared_ptr<const ReponsesPretes> pretes);

  // A request line read as the fake does (exposed for its own tests).
  static RequeteRecue analyser(std::string_view ligne);

 private:
  struct Connexion {
    Descripteur fd;
    std::size_t numero = 0;
    std::string tampon;  // the unfinished line
  };

  void boucle();
  void reveiller();
  void traiterLigne(int fd, std::size_t numero, std::string ligne);
  // A duplicate of the latest connection's socket, to write on it without the lock.
  Descripteur derniere() const;

  const std::string dossier_;
  const std::string prise_;
  Descripteur reveil_;  // eventfd that interrupts the thread's poll()

  mutable Verrou verrou_;
  Condition condition_;
  Descripteur ecoute_ GUARDED_BY(verrou_);
  bool ecoutant_ GUARDED_BY(verrou_) = false;
  bool fin_ GUARDED_BY(verrou_) = false;
  bool lecture_ GUARDED_BY(verrou_) = true;
  std::size_t goutte_ GUARDED_BY(verrou_) = 0;  // bytes per read when slow, 0: as many as come
  Duree pause_ GUARDED_BY(verrou_){};
  bool couperDesLAcceptation_ GUARDED_BY(verrou_) = false;
  std::deque<Connexion> ouvertes_ GUARDED_BY(verrou_);  // the thread alone reads and closes them
  std::size_t connexions_ GUARDED_BY(verrou_) = 0;
  std::size_t fermetures_ GUARDED_BY(verrou_) = 0;
  std::vector<RequeteRecue> requetes_ GUARDED_BY(verrou_);
  bool garder_ GUARDED_BY(verrou_) = true;                            // records every request read
  std::shared_ptr<const ReponsesPretes> pretes_ GUARDED_BY(verrou_);  // see repondreVite
  std::size_t prises_ GUARDED_BY(verrou_) = 0;  // requests taken by attendreRequete
  Repondeur repondeur_ GUARDED_BY(verrou_);
  std::thread fil_;  // started by ecouter(), joined by quitter(); touched by the driver only
};

}  // namespace mirune::test
