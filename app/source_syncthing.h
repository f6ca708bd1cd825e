// SourceSyncthing: feeds an IndexSyncthing from a running Syncthing, on a thread of its
// own ("cloud.mirune.bureau.syncthing.lecture"), and carries the menu's gestures to it.
//
// It reads the instance's address and API key from its config.xml (again before each
// attempt, so that a changed key is taken), then the folders (/rest/config), and for each
// folder its state, what it needs, what the other devices still need from it, its pull
// errors and its conflict copies; then it long-polls /rest/events from the last id it saw,
// updates what each event touches, and reads a folder again when an event says its needs
// may have changed (at most every `relectureMin`). A gap in the event ids, or Syncthing
// seen restarted, makes it read everything again. Each change is proposed to the index,
// which publishes at its own pace.
//
// When Syncthing cannot be reached or refuses the key, the index is given an unreachable
// picture ("" for every badge), `surProbleme` is called once with a French sentence that
// says what is wrong and how to fix it, and it tries again every `reessai`; when it comes
// back, `surRetour` is called once and the index gets the whole picture again.
//
// Gestures (`envoyer`, `copierLeLien`) may be called from any thread: they are carried out
// in order on the queue "cloud.mirune.bureau.syncthing.gestes", and report what they did
// through `annonce`. The API key is never in a sentence.
//
// The owner's thread builds and destroys; the destructor interrupts a request under way
// and joins the thread; no callback runs after it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/client_http.h"
#include "app/configuration_syncthing.h"
#include "app/index_syncthing.h"
#include "app/reponses_syncthing.h"
#include "platform/base/file.h"
#include "platform/base/verrou.h"

namespace mirune {

class SourceSyncthing {
 public:
  using Phrase = std::function<void(std::string phrase)>;

  struct Reglages {
    std::string configuration;  // Syncthing's config.xml
    std::string maison;         // for folder paths written "~/…"
    std::string conteneur;      // where the share link is written ("lien-de-partage.txt")
    std::chrono::milliseconds reessai{2000};
    std::chrono::milliseconds relectureMin{250};
    std::chrono::seconds attenteDesEvenements{30};
  };

  SourceSyncthing(Reglages reglages, IndexSyncthing& index, Phrase surProbleme, Phrase surRetour,
                  Phrase annonce);
  ~SourceSyncthing();
  SourceSyncthing(const SourceSyncthing&) = delete;
  SourceSyncthing& operator=(const SourceSyncthing&) = delete;

  // Asks Syncthing to scan these items now (/rest/db/scan with "sub"), one call per folder.
  void envoyer(std::vector<std::string> chemins);
  // Writes what a Syncthing user can share for these items (this device's ID, the folder's
  // ID and label, the item's path in it) to "lien-de-partage.txt" in the container, and
  // announces it.
  void copierLeLien(std::vector<std::string> chemins);

  // The text shared for an item.
  static std::string texteDuLien(const std::string& appareil, const DossierIndexe& dossier,
                                 const std::string& relatif);

 private:
  enum class Issue {
    ok,
    injoignable,
    refusee,
    inattendue,
    arret,
    absent,  // a folder Syncthing no longer serves (paused or removed meanwhile)
  };
  struct Resultat {
    Resultat(Issue i = Issue::ok, long s = 0, std::string c = {},  // NOLINT: a plain value
             std::string e = {})
        : issue(i), statut(s), corps(std::move(c)), chemin(std::move(e)) {}
    Issue issue;
    long statut;
    std::string corps;
    std::string chemin;  // the endpoint that answered (for a sentence)
  };
  // A folder as read, before it is pictured.
  struct Dossier {
    DossierIndexe index;
    Noms demarres;                               // ItemStarted without ItemFinished
    Noms progres;                                // "progress" of its needs
    std::vector<std::string> appareils;          // the devices it is shared with
    std::shared_ptr<const DossierIndexe> image;  // null when changed since last pictured
  };

  void boucle();
  // One connected session: reads everything, then follows the events. Returns when
  // something fails (with the issue) or on stop.
  Resultat suivre();
  Resultat demander(ClientHttp::Methode methode, const std::string& chemin,
                    std::chrono::milliseconds delai = std::chrono::seconds(30));
  Resultat relireTout();
  Resultat dernierEvenement(std::uint64_t& id);
  Resultat relireConfiguration();
  Resultat relireDossier(Dossier& dossier, bool conflits);
  Resultat lirePages(const std::string& chemin,
                     const std::function<std::optional<std::size_t>(std::string_view)>& page);
  void appliquer(const EvenementSyncthing& evenement, bool& configuration,
                 std::set<std::string>& aRelire);
  void verifierConflit(Dossier& dossier, const std::string& nom);
  void proposer();
  void injoignable(const std::string& phrase);
  bool attendre(std::chrono::milliseconds duree);  // false on stop
  std::string cheminDuDossier(const std::string& configure) const;
  std::shared_ptr<const ImageSyncthing> imagePourLesGestes(std::optional<AccesSyncthing>& acces);

  const Reglages reglages_;
  IndexSyncthing& index_;
  const Phrase surProbleme_;
  const Phrase surRetour_;
  const Phrase annonce_;

  // The reading thread's alone.
  ClientHttp client_;
  AccesSyncthing acces_;
  std::string appareil_;
  std::vector<std::string> ordre_;  // folder IDs in the configuration's order
  std::map<std::string, Dossier> dossiers_;
  std::uint64_t depuis_ = 0;
  std::string dernierProbleme_;
  bool joint_ = false;

  mutable Verrou verrou_;
  Condition reveil_;
  bool arret_ GUARDED_BY(verrou_) = false;
  std::optional<AccesSyncthing> accesDesGestes_ GUARDED_BY(verrou_);

  std::unique_ptr<ClientHttp> clientDesGestes_;  // used on the gestures' queue alone
  std::unique_ptr<File> gestes_;
  std::thread fil_;
};

}  // namespace mirune
