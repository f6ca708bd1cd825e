// Application: the reference desktop application, the peer the extension talks to in the
// demo and in end-to-end tests. At start it writes "racines.json" into its container,
// listens on "finder.sock" there, and watches its synced folders; then it answers the
// extension's requests and pushes a new generation to every connection when states change:
//
//   etat         {"pret":true,"gen":G,"racines":[...]}
//   pastilles    {"pastilles":[...]}, one badge identifier per path (see app/etats.h)
//   copier-lien  {"recu":true}, after announcing one line per path:
//                "lien de partage : https://mirune.cloud/s/<16 hex digits> (<path>)", or,
//                for a path outside the roots, "pas de lien de partage hors des dossiers
//                synchronisés : <path>"
//   envoyer      {"recu":true}, after announcing "envoi : <path>, <path>..."
//   push         {"v":1,"gen":G,"racines":[...],"pret":true}
//
// Announced paths have their control characters written \xHH, so that a path cannot
// make or fake a line of its own. Nothing in a request is trusted beyond the protocol:
// paths are only compared with the roots and looked up, never opened or created.
//
// Threads: `repondre` runs on the server's readers, several at once; `annonce` is called
// from them. The owner's thread starts and stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/etats.h"
#include "app/index_syncthing.h"
#include "app/refus.h"
#include "app/serveur.h"
#include "app/source_syncthing.h"
#include "app/surveillance.h"
#include "protocol/demande.h"
#include "protocol/message.h"
#include "tracking/racines.h"

namespace mirune {

class Application {
 public:
  struct Reglages {
    std::string conteneur;  // the folder of "racines.json" and "finder.sock"
    Racines racines;
    // The roots file is there but could not be used: it is the user's list all the same,
    // so it is left as it is instead of being written with `racines`.
    bool garderLeFichierDesRacines = false;
    EtatsDesFichiers::Reglages etats;
    Serveur::Reglages serveur;
    // With a Syncthing configuration (config.xml), the states are those of that running
    // Syncthing (app/source_syncthing.h), its folders are the roots, and `racines` is only
    // what is served until Syncthing has been read; otherwise the file-name states above.
    std::optional<std::string> syncthing;
    std::string maison;  // for Syncthing folders written "~/…"
  };
  // One visible line, without its line feed; called from any thread.
  using Annonce = std::function<void(std::string ligne)>;

  // Writes the roots file (unless it is to be kept), listens, watches; nothing is left listening on
  // failure. `probleme` says what keeps the badges away (Syncthing out of reach...), once per
  // change.
  static std::variant<std::unique_ptr<Application>, Refus> demarrer(Reglages reglages,
                                                                    Annonce annonce,
                                                                    Annonce probleme = {});
  // arreter().
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Stops watching, ends every connection, removes the socket file if still its own.
  // Idempotent; the owner's thread only.
  void arreter();

  const std::string& prise() const;
  std::uint64_t generation() const;
  // Folders that could not be watched at start.
  std::size_t nonSurveilles() const;

  // The answer to one request (see above), or nothing for no answer.
  std::optional<Reponse> repondre(const Demande& demande);

  // The share link announced for a path inside the roots.
  static std::string lienDePartage(std::string_view chemin);
  // `chemin` with its control characters (and DEL) written \xHH.
  static std::string affichable(std::string_view chemin);

 private:
  Application(Reglages reglages, Annonce annonce);
  std::optional<Reponse> repondreAvecSyncthing(const Demande& demande);

  const Reglages reglages_;
  const Annonce annonce_;
  // The model pushes through the server, the server's readers ask the model, the watcher
  // reports to the model. arreter() stops the watcher, then the server; the model goes
  // before the server, so that its last push finds a stopped server, not a destroyed one.
  std::unique_ptr<Serveur> serveur_;
  std::unique_ptr<EtatsDesFichiers> etats_;
  std::unique_ptr<Surveillance> surveillance_;
  // The Syncthing source instead of the last two: the index pushes through the server
  // (stopped after it), the source feeds the index (stopped first).
  std::unique_ptr<IndexSyncthing> syncthing_;
  std::unique_ptr<SourceSyncthing> source_;
  Racines racinesEcrites_;  // the index's queue alone, once started
};

}  // namespace mirune
