// Lien: the one object through which the extension talks to the desktop application.
// It keeps trying to connect to the application's socket ("finder.sock" in the folder its
// settings name), checks the process that answers (same user, then its code signature),
// reads the application's lines on a thread of its own, numbers and times out requests,
// keeps menu gestures until a connection is accepted, and reports each change of its
// state once.
//
// Every byte it reads was written by the process the check accepted, after the check
// (platform/signature/pair_verifie.h): what was queued before is dropped unread, and bytes
// of any other writer end the connection as a refusal (`refuse`, next attempt after
// `apresRefus`). Until a first line of the checked process has been read, the connection
// is not yet the application's for sure: only the state request goes out, connecte() is
// false, and the entrusted gestures go once that line comes (from the reader thread).
//
// Life cycle: a link lives in a std::shared_ptr (made by `creer`). Work scheduled on its
// queue holds it weakly and does nothing once it is gone; the two threads of a connection
// hold it strongly until that connection ends, so a link released by its owner while
// connected lives on until the application closes the connection. The last release may come
// from either thread or from the link's queue; the destructor never joins a thread from
// itself. No callback is called after the link is destroyed.
//
// Threads: any thread may call the public operations, and none of them waits for the
// socket: the link's lock is held for bookkeeping only, never across a read, a write or a
// callback. The link runs connection attempts and answer time-outs on its serial queue
// "cloud.mirune.finder.lien"; each connection has a reader thread,
// "cloud.mirune.finder.lecture", and a writer thread, "cloud.mirune.finder.ecriture", which
// sends the queued request lines: state requests and gestures first, then badge batches,
// each kind in the order it was queued; neither thread waits for the other. Callbacks come
// on the queue, the reader or the writer, or on the caller's thread for a request that
// cannot be sent; a callback may call back into the link.
//
// Time-outs: a request's `delaiReponse` counts from the moment its line starts to go out,
// not from its queueing; a line still queued `delaiReponse` after its request is not
// written at all, and its request is given up as unanswered. The deadlines of the lines out
// are kept in order, and one task of the queue waits for the earliest: a time-out costs
// what expires, however many requests wait.
//
// Owns: its queue, the descriptor of the current connection (shared by its two threads and
// closed by the last of them), the lines waiting to go out, the callbacks of pending
// requests and the entrusted gestures.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/etat_du_lien.h"
#include "platform/base/descripteur.h"
#include "platform/base/file.h"
#include "platform/base/horloge.h"
#include "platform/base/verrou.h"
#include "platform/signature/pair_verifie.h"
#include "platform/signature/signature_code.h"
#include "protocol/demande.h"
#include "protocol/message.h"

namespace mirune {

class Lien : public std::enable_shared_from_this<Lien> {
  struct Cle {  // keeps the constructor for `creer`, which makes the shared_ptr
    explicit Cle() = default;
  };

 public:
  using Duree = std::chrono::milliseconds;

  // The link's settings, fixed for its life.
  struct Reglages {
    Reglages(std::string dossierDeLaPrise, std::string exigenceDuPair)
        : dossier(std::move(dossierDeLaPrise)), exigence(std::move(exigenceDuPair)) {}

    std::string dossier;                            // the folder that holds the socket file
    std::string exigence;                           // the requirement every listener must satisfy
    Duree cadence = std::chrono::seconds(5);        // next attempt after a failure or an end
    Duree apresRefus = std::chrono::seconds(30);    // next attempt after a refused listener
    Duree delaiReponse = std::chrono::seconds(10);  // time the application has to answer
    Duree delaiEnvoi = std::chrono::seconds(2);     // a line not out by then fails
  };

  // Why one connection attempt failed.
  struct ErreurPrise {
    enum class Cas { systeme, cheminTropLong };

    // socket() or connect() failed and left this errno.
    static ErreurPrise systeme(std::int32_t erreur) { return {Cas::systeme, erreur}; }
    // The socket path cannot be made into a socket address: empty, holding a zero byte,
    // or longer than 252 bytes.
    static ErreurPrise cheminTropLong() { return {Cas::cheminTropLong, 0}; }

    Cas cas;
    std::int32_t erreur;  // the errno of `systeme`; 0 for `cheminTropLong`

    friend bool operator==(const ErreurPrise&, const ErreurPrise&) = default;
  };

  // A connected socket, or why there is none.
  using Prise = std::variant<Descripteur, ErreurPrise>;

  // The owner's callbacks (see Rappels).
  using SurPoussee =
      std::function<void(std::uint64_t gen, std::vector<std::string> racines, bool pret)>;
  using SurConnexion = std::function<void(bool connecte)>;
  using SurEtat = std::function<void(const EtatDuLien& etat)>;
  using SurSansReponse = std::function<void(std::string_view mot, std::int64_t chemins)>;
  using SurGesteRecu = std::function<void(std::string_view mot, std::int64_t chemins)>;
  // The answer to one request: the Reponse, or nothing when there is none for any reason.
  using SurReponse = std::function<void(std::optional<Reponse> reponse)>;

  // The owner's callbacks, given once at creation and fixed for the link's life. Each may be
  // left empty.
  struct Rappels {
    // A push from the application, on the reader thread, in the order of the lines.
    SurPoussee surPoussee;
    // True on the link's queue once a connection is up and its peer accepted; false when it
    // ended, on the thread that ended it: its reader (also after a failed write, which only
    // shuts the socket down, so that answers and the end reach the owner in order), or the
    // thread calling arreter().
    SurConnexion surConnexion;
    // A state different from the last one reported: on the link's queue, except `coupe`,
    // which comes on the thread that ended the connection.
    SurEtat surEtat;
    // A request got no answer within `delaiReponse`: its word and its number of paths, on
    // the link's queue, just before its own callback receives nothing; on the writer for a
    // request whose line waited in the queue past that time and was not written.
    SurSansReponse surSansReponse;
    // The application answered an entrusted gesture: its word and its number of paths, on
    // the reader thread. (A gesture it did not answer in time goes to surSansReponse.)
    SurGesteRecu surGesteRecu;
    // The first line from the checked process was read on the connection: from now on
    // connecte() is true and every request goes out. On the reader thread, after the
    // entrusted gestures were queued and before that line is handed over.
    std::function<void()> surConfirmation;
  };

  // A new link, idle until demarrer(). Its delays are counted on `horloge`.
  static std::shared_ptr<Lien> creer(Reglages reglages, Rappels rappels = {},
                                     std::shared_ptr<SourceDuTemps> horloge = horlogeMonotone());
  Lien(Cle, Reglages reglages, Rappels rappels, std::shared_ptr<SourceDuTemps> horloge);
  ~Lien();
  Lien(const Lien&) = delete;
  Lien& operator=(const Lien&) = delete;

  // ---- Life cycle

  // Schedules the first connection attempt, at once, on the link's queue.
  void demarrer();
  // Stops the link for good: ends the connection if one is up (`coupe`, surConnexion(false))
  // and schedules no attempt after it. An attempt already connecting is dropped.
  void arreter();
  // Whether a connection is up, its peer accepted, and a line from the checked process
  // read on it. Until that line, only the state request ("etat") goes out.
  bool connecte() const;
  // Whether a connection is up and its peer accepted, its first line read or not: the
  // application is there, even while connecte() is still false.
  bool joint() const;

  // ---- Requests

  // Numbers the request and queues its line for the connection's writer, then returns: it
  // never waits for the socket. Lines go out whole, in the order they were queued. The
  // callback is called exactly once: with the Reponse on the reader thread; with nothing
  // at once on this thread when there is no connection, when the request is not "etat"
  // and no line from the checked process has been read on the connection yet, or when the
  // request breaks a protocol limit (its number is used anyway); with nothing from the end
  // of the connection when the connection ends first, a failed write included (a line not
  // out within `delaiEnvoi` ends the connection); with nothing on the link's queue
  // `delaiReponse` after its line started to go out, following surSansReponse; or with
  // nothing on the writer, following surSansReponse, when its line was still queued
  // `delaiReponse` after this call (it is then not written). A "pastilles" line goes out
  // after every other request queued before its write starts.
  void demander(const Demande& demande, SurReponse reponse);

  // Keeps a menu gesture for `pendant`, replacing any kept gesture of the same word, then
  // presser(). A gesture is sent at most once, after the next accepted connection, if its
  // time has not passed; its answer is reported to surGesteRecu.
  void confier(Demande demande, Duree pendant);
  // Sends the waiting gestures at once when connected. Otherwise asks for an attempt: at
  // once when none is scheduled; an attempt scheduled later than half a second from now is
  // brought forward to then, unless it waits after a refused listener.
  void presser();

  const Reglages& reglages() const { return reglages_; }

  // ---- Stateless pieces, usable on any thread

  // The Unix socket address for `chemin` in Linux's layout: the address family (2 bytes,
  // AF_UNIX), the path's bytes, one zero byte; n + 3 bytes in all for a path of n bytes,
  // all of which connect() is given. Nothing when the path is empty, holds a zero byte or
  // is longer than 252 bytes. (Linux's own address holds at most 107 bytes of path:
  // connecter() reaches a longer one through its folder's descriptor.)
  static std::optional<std::vector<std::uint8_t>> adresse(std::string_view chemin);
  // Connects to `dossier`/`nom` (one "/" added unless `dossier` ends with one): a
  // close-on-exec, blocking socket whose writes time out after `delaiEnvoi`. The
  // link writes with MSG_NOSIGNAL, so a vanished peer is an error, never a signal. A failed
  // connect closes its socket; a path that breaks the address rule creates none. A listener
  // whose backlog is full is waited for up to `delaiEnvoi` in all (then EAGAIN), signals
  // meanwhile included.
  static Prise connecter(std::string_view dossier, std::string_view nom,
                         Duree delaiEnvoi = std::chrono::seconds(2));
  // The state that a failed attempt reports: `priseAbsente` for ENOENT (no socket file)
  // and ECONNREFUSED (nobody listening), `occupee` for EAGAIN (a listener whose backlog is
  // full), `priseInjoignable` with ENAMETOOLONG for a path that breaks the address rule,
  // `priseInjoignable` with the error otherwise.
  static EtatDuLien etat(const ErreurPrise& erreur);
  // The audit token of the peer of the connected socket fd, or nothing.
  static std::optional<JetonDAudit> jetonDAudit(int fd);
  // Whether the peer of the connected socket fd may be trusted: it runs as our user
  // (checked first, before any code-signing call), its token can be read, and the
  // process-wide code-signing service finds its code valid and satisfying `exigence`.
  // The bytes already queued on fd are then discarded (platform/signature/pair_verifie.h):
  // queued by another process, they refuse the peer.
  static bool pairAccepte(int fd, std::string_view exigence);
  // The same check, giving the accepted process, through which the connection is read.
  static std::optional<PairVerifie> verifierLePair(int fd, std::string_view exigence);
  // Whether the peer of the connected socket fd runs as our user a program that is no longer
  // on disk (replaced or removed since it started: its executable has no name left). Asked
  // only of a refused peer, to choose when to try again: never a reason to trust it.
  static bool programmeDuPairRemplace(int fd);

 private:
  // Badge batches the writer takes per round, so that a request queued meanwhile goes before
  // the rest.
  static constexpr std::size_t lotsParTour = 4;
  // The delay of the next attempt while an entrusted gesture waits for a connection.
  static constexpr Duree relanceDesGestes = std::chrono::milliseconds(500);

  // A request whose line is queued or out, waiting for its answer.
  struct Attente {
    SurReponse rappel;
    std::string mot;
    std::int64_t chemins = 0;
    // Once its line started to go out: when it is given up (a key of echeances_).
    std::optional<SourceDuTemps::Instant> echeance;
  };
  // A line waiting for the writer.
  struct Ligne {
    std::string texte;
    std::uint64_t id;
    SourceDuTemps::Instant limite;  // not written from then on
  };
  using Attentes = std::map<std::uint64_t, Attente>;

  struct Confie {  // an entrusted gesture and its deadline
    Demande demande;
    SourceDuTemps::Instant echeance;  // on the link's clock
  };

  // A connection attempt that is scheduled and has not started.
  struct Essai {
    SourceDuTemps::Instant echeance;
    std::uint64_t numero;       // an attempt that finds another number has been replaced
    bool apresUnRefus = false;  // never brought forward
  };

  // Asks for an attempt `delai` from now, unless the link is stopped or connected, or an
  // attempt is already scheduled.
  void planifier(Duree delai, bool apresUnRefus = false);
  // Asks for an attempt at once, or brings the scheduled one forward to `relanceDesGestes`
  // from now, unless it follows a refused listener.
  void avancerLEssai();
  // Schedules attempt number `numero` to run at `echeance`.
  void poster(const Essai& essai);
  // Records a new attempt `delai` from now; poster() it once the lock is released.
  Essai programmer(Duree delai, bool apresUnRefus = false) REQUIRES(verrou_);
  void tenter(std::uint64_t numero);
  // Starts the reader and the writer of a new connection; false (the connection ended) when
  // they could not be started.
  bool lancerLesFils(Descripteur prise, PairVerifie pair);
  // The reader: reads what the checked process wrote (each read through `pair`, which
  // retries one a signal interrupts) until the end of the stream, an error or another
  // writer's bytes, then ends the connection.
  void lire(int prise, const PairVerifie& pair);
  void confirmer(int prise);
  // Hands a push to the owner, or an answer to the request that waits for it.
  void livrer(const Message& message);
  // The writer: sends the queued lines until the connection ends or a write fails.
  void ecrire(int prise);
  // Ends the connection (`seulement`: only if it is still that one), as `coupe`, or with
  // `refus` as `refuse` (a line from another process than the checked one).
  void fermer(std::optional<int> seulement, bool refus = false);
  void noterEtat(const EtatDuLien& etat);
  // The pending answers (see lien_demandes.cc): the answer read for request `id`; the
  // time-outs that came due; all of them taken out when the connection ends, then
  // answered with nothing.
  void repondre(std::uint64_t id, const Reponse& reponse);
  // Takes the entry of request `id` out of the table; false when there is none.
  bool prendreLAttente(std::uint64_t id, Attente& attente) EXCLUDES(verrou_);
  Attentes prendreLesAttentes() REQUIRES(verrou_);
  static void repondreRien(Attentes& attentes);
  // The writer's next lines, taken out of the queues: the state requests and gestures, then
  // at most `lotsParTour` badge batches. Those queued too long go to `perimees` instead; the
  // others' answers are due `delaiReponse` from now. Gives the deadline of a time-out task
  // to post, when the earliest deadline changed.
  std::optional<SourceDuTemps::Instant> prendreLesLignes(std::deque<std::string>& lignes,
                                                         Attentes& perimees) REQUIRES(verrou_);
  // One line for this round: true when it goes out, its answer then due `delaiReponse`
  // from `maintenant`.
  bool prendreLaLigne(Ligne& ligne, SourceDuTemps::Instant maintenant,
                      std::deque<std::string>& lignes, Attentes& perimees) REQUIRES(verrou_);
  // Posts the time-out task for `echeance`.
  void posterLeControle(SourceDuTemps::Instant echeance);
  // On the link's queue: gives up the requests whose time has come.
  void controlerLesEcheances();
  // surSansReponse, then nothing to its callback, for each of these requests.
  void abandonner(Attentes& abandonnees);
  void envoyerLesConfies();
  // Drops the entrusted gestures whose deadline has passed; gives how many are left.
  std::size_t garderLesGestesEnAttente() REQUIRES(verrou_);
  static bool gestesEnAttente(const Confie& confie, SourceDuTemps::Instant maintenant);

  // Constant after construction.
  const Reglages reglages_;
  const Rappels rappels_;
  const std::shared_ptr<SourceDuTemps> horloge_;

  mutable Verrou verrou_;
  int fd_ GUARDED_BY(verrou_) = -1;            // the current connection's socket; -1 when none
  bool confirme_ GUARDED_BY(verrou_) = false;  // a line from the checked process was read on it
  std::uint64_t prochain_ GUARDED_BY(verrou_) = 1;  // next request identifier
  Attentes attentes_ GUARDED_BY(verrou_);           // queued or sent, not yet answered
  // The lines of the current connection not yet taken by its writer, in order: state
  // requests and gestures, which go first, and badge batches.
  std::deque<Ligne> urgentes_ GUARDED_BY(verrou_);
  std::deque<Ligne> lots_ GUARDED_BY(verrou_);
  // The requests whose line went out, by the time they are given up, earliest first.
  std::set<std::pair<SourceDuTemps::Instant, std::uint64_t>> echeances_ GUARDED_BY(verrou_);
  // When the time-out task posted last will run; none is posted for a later deadline.
  std::optional<SourceDuTemps::Instant> controle_ GUARDED_BY(verrou_);
  Condition aEcrire_;  // a line was queued, or the connection ended
  std::map<std::string, Confie> confies_ GUARDED_BY(verrou_);  // by word (Demande::mot)
  bool arrete_ GUARDED_BY(verrou_) = false;                    // stopped for good
  std::optional<Essai> prevu_ GUARDED_BY(verrou_);             // the attempt scheduled, not started
  std::uint64_t essais_ GUARDED_BY(verrou_) = 0;               // attempts scheduled so far
  // The end of a connection is being reported: an attempt asked for or come due meanwhile
  // waits until `coupe` and surConnexion(false) are out, so that they never follow the next
  // `relie`.
  bool enFermeture_ GUARDED_BY(verrou_) = false;
  std::optional<Duree> differe_ GUARDED_BY(verrou_);  // the delay asked for meanwhile
  Chroniqueur chroniqueur_ GUARDED_BY(verrou_);

  // Declared last so that it goes first: no task of the queue runs once the other
  // fields start to go.
  File file_;
};

}  // namespace mirune
