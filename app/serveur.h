// Serveur: the application's end of the socket. It accepts extensions on its listening
// socket (several may connect: one per user session, say), reads each connection's
// request lines, answers each valid request with what the handler gives, and writes
// pushes to every open connection.
//
// Lines: each connection is cut into lines by a Decoupeur and read by a
// LecteurDeDemandes. A line that is not a valid request gets no answer and is dropped;
// a line longer than the protocol allows ends the connection. Answers and pushes are
// written in order by the connection's own queue "cloud.mirune.bureau.envoi", never with
// a lock held; a write that cannot progress for `delaiEnvoi` ends the connection, so an
// extension that stops reading costs nothing to the others.
//
// Threads: "cloud.mirune.bureau.ecoute" accepts and reaps ended connections; each
// connection has a reader "cloud.mirune.bureau.lecture" (which calls the handler, so
// the handler runs on several threads at once) and its writing queue. `diffuser` and
// `connexions` may be called from any thread, before or after `arreter`; `arreter` and
// the destructor from the owner's thread only, never from the handler.
//
// Owns the listening socket (its file removed on `arreter` if still its own), every
// connection and every thread it starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/prise_d_ecoute.h"
#include "platform/base/descripteur.h"
#include "platform/base/file.h"
#include "platform/base/verrou.h"
#include "protocol/demande.h"
#include "protocol/message.h"

namespace mirune {

class Serveur {
 public:
  // The body of the answer to a request, or nothing for no answer. Runs on the readers.
  using Traiteur = std::function<std::optional<Reponse>(const Demande& demande)>;

  struct Reglages {
    std::size_t connexionsMax = 64;  // connections beyond are closed at once
    std::chrono::milliseconds delaiEnvoi{2000};
  };

  // Starts accepting on `prise`. The errno of the eventfd or the thread when they fail.
  static std::variant<std::unique_ptr<Serveur>, int> demarrer(PriseDEcoute prise, Traiteur traiteur,
                                                              Reglages reglages);
  ~Serveur();
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  const std::string& chemin() const { return chemin_; }

  // Writes `ligne` (a whole line, its 0x0A included) to every open connection.
  void diffuser(const std::string& ligne);
  // Connections open now.
  std::size_t connexions() const;
  // Stops accepting, ends every connection and joins every thread, then removes the
  // socket file if it is still the one it made. Idempotent.
  void arreter();

 private:
  struct Connexion {
    explicit Connexion(Descripteur prise);
    Descripteur fd;  // closed last, once its queue is gone
    File envoi;      // writes, in order
    std::thread lecteur;
    std::atomic<bool> finie{false};
  };

  Serveur(PriseDEcoute prise, Traiteur traiteur, Reglages reglages, Descripteur reveil);

  void accepter();
  void lire(Connexion& connexion);
  void envoyer(Connexion& connexion, std::string ligne);
  void reveiller();
  // Joins and destroys the connections whose reader has ended.
  void recolter();

  // Constant after construction.
  const Traiteur traiteur_;
  const Reglages reglages_;
  const std::string chemin_;
  const Descripteur reveil_;  // eventfd: something for the accepting thread to look at

  mutable Verrou verrou_;
  std::vector<std::shared_ptr<Connexion>> connexions_ GUARDED_BY(verrou_);
  bool arret_ GUARDED_BY(verrou_) = false;

  // The owner's alone (the accepting thread reads the descriptor while it runs).
  PriseDEcoute prise_;
  std::thread accepteur_;
};

}  // namespace mirune
