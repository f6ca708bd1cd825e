// The shared core of FinderSync: every field of the extension's principal class, in the
// order of its start-up. Private to extension/.
//
// Fields and who may touch them:
// - constant after construction: journal, suivi, lien, conteneur, configuration, horloge,
//   jalons, file
//   (the link is set before it starts, so no event of it finds it absent);
// - envoiPrevu, reprisePrevue, delaiDeReprise, passe, lotsEnVol, derniereDigestion,
//   digestionDifferee: only work running on `file`;
// - nouvelles, digestionPrevue: under verrouNouvelles;
// - bilan: under verrouBilan;
// - surveillanceEnCours, surveillanceARefaire: under verrouSurveillance;
// - depot, depotAPrendre, cheminInenvoyableSignale, reponseRecue, etatEnAttente: lock-free,
//   any thread.
// The tracking store and the link have locks of their own. No lock of the core is held
// while another component, the Finder's controller or a callback is called, but for
// verrouDesPoses (below).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extension/articles.h"
#include "extension/bilan.h"
#include "extension/configuration.h"
#include "extension/depot_des_demandes.h"
#include "extension/finder_sync.h"
#include "link/lien.h"
#include "platform/base/file.h"
#include "platform/base/horloge.h"
#include "platform/base/journal.h"
#include "platform/base/objet_du_processus.h"
#include "platform/base/verrou.h"
#include "platform/hote/menu.h"
#include "tracking/suivi.h"

namespace mirune {

// The core is also the target of the menu items it makes: the host sends a chosen item's
// action to it, held weakly by the item.
class FinderSync::Coeur : public Cible, public std::enable_shared_from_this<FinderSync::Coeur> {
 public:
  static constexpr const char* sousSysteme = "cloud.mirune.bureau.finder";
  static constexpr const char* categorie = "finder";
  static constexpr const char* etiquetteFile = "cloud.mirune.finder.pastilles";
  static constexpr std::chrono::seconds periodeDuBilan{60};
  // The window during which badge requests gather into one send.
  static constexpr std::chrono::milliseconds fenetreDEnvoi{100};
  // A batch that got no answer is asked again after this delay, which doubles at each new
  // attempt while no badge answer comes back, up to repriseMax.
  static constexpr std::chrono::milliseconds premiereReprise{1000};
  static constexpr std::chrono::milliseconds repriseMax{60000};
  // Badge batches asked and not yet answered, at most: the rest of a round of requests
  // waits in the core, and what a new generation asks again joins the next round instead
  // of piling up in front of the application.
  static constexpr int lotsEnVolMax = 16;
  // How long a menu gesture waits for the application.
  static constexpr std::chrono::seconds dureeDUnGeste{60};

  Coeur();

  // The start-up steps that follow the fields' initial values.
  void demarrer();
  // Sets the Finder's watched folders: the roots, the home folder, "/Volumes". One thread
  // assigns at a time; a call made meanwhile leaves it to that thread, which assigns once
  // more with the roots it then reads, so the last assignment carries the latest roots.
  void surveiller() EXCLUDES(verrouSurveillance);
  void poserLesDossiersSurveilles();

  // Badges (requests from the Finder, sends, answers).
  void demanderLaPastille(const std::string& url);  // any thread, never waits
  // Notes in the store the paths left in the depot so far and plans a send when it took
  // any in. On the Finder's thread before it forgets a folder, so that the items it asked
  // for before are forgotten too (the send on `file` takes the depot itself).
  void prendreLeDepot();
  // Notes these paths in the store and counts those it takes in; gives their number.
  std::int64_t noterLesDemandes(const DepotDesDemandes::Prise& prise);
  void prevoirLEnvoi();
  void envoyerLesDemandes();  // on `file` only
  // Sends batches of the round in progress while fewer than lotsEnVolMax wait for their
  // answer; a round that is over gives way to the next one, made of what was asked since.
  void continuerLaPasse();  // on `file` only
  // A batch of badge requests sent, with its items' records in the store.
  struct LotEnvoye {
    Demande demande;
    std::vector<std::uint32_t> numeros;
  };
  void recevoirLesPastilles(const CheminsEnBloc& lot, std::span<const std::uint32_t> numeros,
                            const std::optional<Reponse>& reponse);
  void prevoirLaReprise();
  // Hands each change's strings over to the Finder's controller, which takes them by value.
  static void poser(std::vector<Suivi::Changement> changements);
  // Takes the badge off each of these items in the host.
  static void effacer(std::vector<std::string> chemins);
  // Puts these roots in force. When they changed: the items that left them lose their
  // badge at once, the watched folders are set again, and true is given.
  bool changerLesRacines(Racines racines);

  // The context menu and its gestures.
  std::shared_ptr<NSMenu> menu(FIMenuKind kind);
  void executer(std::string_view selecteur, const NSMenuItem& emetteur) override;
  void geste(Article article);
  static std::vector<std::string> vises();
  void ouvrirLApplication();

  // Logs, the first time only, that an item's path cannot be written in a request (a
  // name that is not UTF-8, or a path over the protocol's length): the item goes without
  // badge and is left out of gestures.
  void signalerUnCheminInenvoyable();

  // The link and its events.
  void creerLeLien();
  void connexion(bool connecte);
  // The application's news: the roots and generation of a push or of the state answer.
  // Whatever thread they come on, they are applied on `file`, the newest of each kind only,
  // at most once per fenetreDEnvoi (the state answer at once): however fast the application
  // pushes, the extension applies its news ten times a second at most.
  struct Nouvelles {
    std::optional<std::vector<std::string>> racines;
    std::optional<std::uint64_t> gen;
    bool etat = false;         // the state answer is among them: a send follows anyway
    std::size_t poussees = 0;  // pushes among them (for the checkpoints)
  };
  void recevoirLEtat(const std::optional<Reponse>& reponse);
  void recevoirDesNouvelles(Nouvelles recues) EXCLUDES(verrouNouvelles);
  void digererLesNouvelles() EXCLUDES(verrouNouvelles);  // on `file` only
  // The first line of the application was read: what waited for it goes at once if the
  // state request is already over (given up before the application spoke).
  void confirmation();
  void etatDuLien(const EtatDuLien& etat);
  void sansReponse(std::string_view mot, std::int64_t chemins);
  void gesteRecu(std::string_view mot, std::int64_t chemins);

  // The checkpoints of the core (see Retouches::jalons): each event of the link once the
  // core has handled it (a connection made or ended, the state answer, a push, a badge
  // answer or its absence), and each end of a gathering window, once its send is made
  // (possibly of nothing: the link down, nothing to ask).
  enum class Jalon { connexion, coupure, etat, poussee, pastilles, envoi };

  // Tests shorten the delays by putting their retouches in force before the instance is
  // built; production has none: the link keeps its default settings, the statistics their
  // minute, and time is the monotonic clock's. `horloge` (never null) counts every delay
  // of the instance: those of `file`, of the link and of the statistics. `jalons`, when
  // set, is told each checkpoint on the thread that passed it, once the work it plans is
  // posted on `file`: a test that moves its clock by hand waits for the link's events,
  // since the link's reader thread is no queue of that clock, and counts the sends.
  struct Retouches {
    std::function<void(Lien::Reglages&)> lien{};
    std::optional<std::chrono::milliseconds> periodeDuBilan{};
    std::optional<std::chrono::milliseconds> premiereReprise{};
    std::shared_ptr<SourceDuTemps> horloge = horlogeMonotone();
    std::function<void(Jalon)> jalons{};
  };
  static ObjetDuProcessus<const Retouches>& retouches();
  // Tells `jalons` that the core has passed this checkpoint, when there is one to tell.
  void franchir(Jalon jalon) const {
    if (jalons) jalons(jalon);
  }

  // Applies a change to the statistics and logs the sentence it may give, after the lock.
  template <typename Changement>
  void faireLeBilan(Changement&& changement) EXCLUDES(verrouBilan);

  const Journaliseur journal{sousSysteme, categorie};
  Suivi suivi;
  std::shared_ptr<Lien> lien;
  std::optional<std::string> conteneur;
  std::optional<Configuration> configuration;
  const std::shared_ptr<SourceDuTemps> horloge = retouches().actuel()->horloge;
  const std::function<void(Jalon)> jalons = retouches().actuel()->jalons;
  File file{etiquetteFile, horloge};
  // The paths the Finder asked badges for, not yet noted in the store, and whether a send
  // that will take them is planned (set by the call that plans it, cleared by the send).
  DepotDesDemandes depot;
  alignas(64) std::atomic<bool> depotAPrendre{false};  // read by every call: a line of its own
  bool envoiPrevu = false;                             // on `file` only
  // The rest of the round of badge requests being sent, and its batches not yet answered.
  std::optional<Tirage> passe;  // on `file` only
  int lotsEnVol = 0;            // on `file` only
  // When the application's news were last applied, and whether the next application waits
  // for its turn.
  std::optional<SourceDuTemps::Instant> derniereDigestion;  // on `file` only
  bool digestionDifferee = false;                           // on `file` only
  // The state request of the current connection waits for its answer.
  std::atomic<bool> etatEnAttente{false};
  // Held from a change of the store's badges to the Finder's hearing of it (answers, roots,
  // forgotten folders, the connection's end), so that the Finder hears the changes in the
  // order the store made them: an answer recorded under the old roots, then cleared by new
  // ones, must not reach the Finder after the clearing. Nothing is taken under it but the
  // store's lock and the Finder controller's own, which never calls back into the core.
  Verrou verrouDesPoses;
  Verrou verrouNouvelles;
  Nouvelles nouvelles GUARDED_BY(verrouNouvelles);
  bool digestionPrevue GUARDED_BY(verrouNouvelles) = false;
  // The attempt to ask again the batches without answer: planned or not, and its delay.
  bool reprisePrevue = false;                  // on `file` only
  std::chrono::milliseconds delaiDeReprise{};  // on `file` only; the shortest when zero
  // A badge answer came since the last attempt was planned: the application is alive.
  std::atomic<bool> reponseRecue{false};
  Verrou verrouBilan;
  BilanDesPastilles bilan GUARDED_BY(verrouBilan);
  std::atomic<bool> cheminInenvoyableSignale{false};
  Verrou verrouSurveillance;
  bool surveillanceEnCours GUARDED_BY(verrouSurveillance) = false;   // a thread is assigning
  bool surveillanceARefaire GUARDED_BY(verrouSurveillance) = false;  // roots read too early
};

template <typename Changement>
void FinderSync::Coeur::faireLeBilan(Changement&& changement) {
  std::optional<std::string> phrase;
  {
    VerrouTenu tenu(verrouBilan);
    phrase = appliquerAuBilan(bilan, std::forward<Changement>(changement), horloge->maintenant());
  }
  if (phrase) journal.ecrire(niveauDuBilan, *phrase);
}

}  // namespace mirune
