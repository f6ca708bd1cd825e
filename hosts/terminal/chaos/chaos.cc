/*
 * Runs a randomized endurance run of the extension: a copy of the built application serves a
 * generated tree, while the terminal Finder, fed JSON commands and read as JSON lines, hosts the
 * extension. jouerLeChaos reserves the group container, copies the bundle and hands an
 * Application, a Finder and a Partie to the run. Partie draws actions from one seeded generator
 * and, at quiet points, checks that the badges the Finder shows converge on what the application
 * answers on a connection of its own. Memory, descriptor bounds and clean exits are checked last,
 * into a BilanDuChaos.
 */
#include "hosts/terminal/chaos/chaos.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/client_de_test.h"
#include "extension/configuration.h"
#include "hosts/terminal/etat_du_finder.h"
#include "packaging/installation.h"
#include "packaging/reservation_du_conteneur.h"
#include "platform/base/bundle.h"
#include "platform/base/descripteur.h"
#include "platform/base/ecriture_json.h"
#include "platform/base/processus.h"
#include "platform/base/verrou.h"
#include "protocol/demande.h"

namespace mirune::chaos {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;
using Pastilles = std::map<std::string, std::string>;

// Four roots of six folders each: with the roots and the tree's top, 29 folders can be listed.
constexpr std::size_t nombreDeRacines = 4;
constexpr std::size_t dossiersParRacine = 6;
// How long a control lets the Finder's badges come to equal the application's answers.
constexpr auto attenteDeConvergence = 45s;
// How long badges may linger once the application has gone.
constexpr auto attenteSansApplication = 10s;
// Only the first divergences are kept as text; the counts cover them all.
constexpr std::size_t divergencesMontrees = 12;
// Bounds of the extension's process over the whole run.
constexpr long croissanceMemoireMaxKio = 64 * 1024;
// Bound on the extension's FDSize, the size of its descriptor table, not the number open.
constexpr long descripteursMax = 256;
// Bound on the entries of the application's /proc fd directory.
constexpr std::size_t fichiersDeLApplicationMax = 256;
// Under ASan the extension, built alike, keeps the blocks it frees aside (the quarantine,
// 256 MiB unless ASAN_OPTIONS sets quarantine_size_mb) before it uses them again: its
// resident set grows by up to that much whatever it does, so the bound is over and above it.
constexpr bool sousAsan = std::string_view(MIRUNE_SANITISEUR) == "address";

// Extra growth allowed under ASan, in KiB, and 0 otherwise. With ASAN_OPTIONS unset it is 256 MiB,
// 262144 KiB; with "quarantine_size_mb=64:quarantine_size_mb=32" the last setting gives 32768 KiB.
long quarantaineDAsanKio() {
  if (!sousAsan) return 0;
  long megaoctets = 256;
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string_view texte = options != nullptr ? options : "";
  constexpr std::string_view cle = "quarantine_size_mb=";
  // The last setting holds, as for ASan itself.
  if (const auto position = texte.rfind(cle); position != std::string_view::npos) {
    const std::string_view valeur = texte.substr(position + cle.size());
    long lue = 0;
    // from_chars stops at the next ':' separator; an unreadable or negative value keeps the
    // default.
    if (std::from_chars(valeur.data(), valeur.data() + valeur.size(), lue).ec == std::errc() &&
        lue >= 0) {
      megaoctets = lue;
    }
  }
  return megaoctets * 1024;
}

// The text as a JSON string literal, ready to splice into a command line.
std::string json(std::string_view texte) {
  std::string sortie;
  json::ecrireChaine(sortie, texte);
  return sortie;
}

// ---- The terminal Finder, driven through its machine-readable mode ------------------------

class Finder {
 public:
  // relies, coupes and gestesRecus only grow, so a caller reads one before acting and then waits
  // for it to pass that value.
  struct Compteurs {
    std::size_t relies = 0;  // "relié" sentences
    std::size_t coupes = 0;  // "coupé" sentences
    std::size_t gestesRecus = 0;
    std::int64_t pid = 0;            // the extension's process
    std::optional<std::string> fin;  // the end event, when the extension ended
  };

  // The destructor's arreter returns at once when an earlier call already ended the process.
  ~Finder() { arreter(); }

  // Its error output, and the extension's (its log without a journal), go to `erreurs`.
  bool lancer(const std::string& programme, const std::string& appex, const std::string& erreurs) {
    const Descripteur sortieDErreur(
        ::open(erreurs.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    int entree[2];
    int sortie[2];
    if (::pipe2(entree, O_CLOEXEC) != 0 || ::pipe2(sortie, O_CLOEXEC) != 0) return false;
    // Descripteur objects local to this call hold the child's ends, so on return the parent keeps
    // only the input's write end and the output's read end, and the output pipe reaches end of
    // file once the Finder's side closes.
    const Descripteur entreeLue(entree[0]);
    entree_ = Descripteur(entree[1]);
    sortie_ = Descripteur(sortie[0]);
    const Descripteur sortieEcrite(sortie[1]);
    // Commands go in on stdin, JSON lines come out on stdout, and stderr goes to the error file
    // opened for append.
    auto lance = Processus::lancer(LancementDeProcessus{
        .programme = programme,
        .arguments = {programme, "--json", "--calme", "200", "--extension", appex},
        .redirections = {{0, entreeLue.get()}, {1, sortieEcrite.get()}, {2, sortieDErreur.get()}},
    });
    if (!std::holds_alternative<std::unique_ptr<Processus>>(lance)) return false;
    processus_ = std::move(std::get<std::unique_ptr<Processus>>(lance));
    // The reader thread starts only once the process runs; it alone parses the output.
    lecteur_ = std::thread([this] { lire(); });
    return true;
  }

  // True only when the whole line went out in one write; each command is exactly one line.
  bool commande(const std::string& ligne) {
    const std::string avecFin = ligne + "\n";
    return ::write(entree_.get(), avecFin.data(), avecFin.size()) ==
           static_cast<ssize_t>(avecFin.size());
  }

  // The next outcome of a command, or nothing after the delay or at the end.
  std::optional<std::string> resultat(Horloge::duration attente = 30s) {
    // Outcomes are queued in arrival order, one per command, so a caller takes the outcome of the
    // command it just sent; an ended stream or the deadline gives nothing.
    const auto echeance = Horloge::now() + attente;
    VerrouTenu tenu(verrou_);
    while (resultats_.empty()) {
      if (finDuFlux_) return std::nullopt;
      if (!condition_.attendreJusqua(verrou_, echeance) && resultats_.empty()) return std::nullopt;
    }
    std::string premier = std::move(resultats_.front());
    resultats_.pop_front();
    return premier;
  }

  Compteurs compteurs() {
    VerrouTenu tenu(verrou_);
    return compteurs_;
  }

  // Until `condition` holds on the counters, for at most `attente`.
  template <typename Condition_>
  bool attendre(Condition_ condition, Horloge::duration attente) {
    // The condition is evaluated under the lock and again after each wake, which noter sends after
    // every parsed line.
    const auto echeance = Horloge::now() + attente;
    VerrouTenu tenu(verrou_);
    while (!condition(compteurs_)) {
      if (!condition_.attendreJusqua(verrou_, echeance) && !condition(compteurs_)) return false;
    }
    return true;
  }

  // Closes its input (it ends the extension and exits) and gives its exit status.
  std::optional<int> arreter() {
    if (!processus_) return std::nullopt;
    // Up to 20 s for it to end; past that no status is returned.
    entree_.fermer();
    std::optional<int> statut;
    if (processus_->attendreLaFin(Horloge::now() + 20s)) statut = processus_->recolter();
    processus_.reset();  // killed and reaped if it did not end
    // Joined last: the reader leaves its loop only at end of file, which needs the Finder gone.
    if (lecteur_.joinable()) lecteur_.join();
    return statut;
  }

 private:
  // Reads 64 KiB at a time and parses only whole lines: a chunk "a\nb" notes "a" and keeps "b" for
  // the next read. At end of file or on a read error, a trailing partial line is dropped, the end
  // is flagged and every waiter is woken.
  void lire() {
    simdjson::dom::parser parser;
    std::string tampon;
    char octets[65536];
    for (;;) {
      const ssize_t n = ::read(sortie_.get(), octets, sizeof octets);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      tampon.append(octets, static_cast<std::size_t>(n));
      std::size_t debut = 0;
      for (std::size_t fin; (fin = tampon.find('\n', debut)) != std::string::npos;
           debut = fin + 1) {
        noter(parser, tampon.substr(debut, fin - debut));
      }
      tampon.erase(0, debut);
    }
    VerrouTenu tenu(verrou_);
    finDuFlux_ = true;
    condition_.reveillerTous();
  }

  // Sorts each JSON line: a string "resultat" queues the line as a command's outcome; "effet"
  // "pret" gives the extension's pid; "effet" "journal" counts sentences by their opening words;
  // "evenement" "fin" keeps the whole line. Lines that do not parse are ignored. simdjson's get
  // returns an error code, hence the negations.
  void noter(simdjson::dom::parser& parser, std::string ligne) {
    simdjson::dom::element e;
    if (parser.parse(ligne).get(e)) return;
    std::string_view valeur;
    VerrouTenu tenu(verrou_);
    if (!e["resultat"].get_string().get(valeur)) {
      resultats_.push_back(std::move(ligne));
    } else if (!e["effet"].get_string().get(valeur)) {
      std::string_view phrase;
      if (valeur == "pret") {
        compteurs_.pid = e["pid"].get_int64().value_unsafe();
      } else if (valeur == "journal" && !e["phrase"].get_string().get(phrase)) {
        if (phrase.starts_with("relié à l'application")) ++compteurs_.relies;
        if (phrase.starts_with("lien avec l'application coupé")) ++compteurs_.coupes;
        if (hote::estUnGesteRecu(phrase)) ++compteurs_.gestesRecus;
      }
    } else if (!e["evenement"].get_string().get(valeur) && valeur == "fin") {
      compteurs_.fin = ligne;
    }
    condition_.reveillerTous();
  }

  Descripteur entree_;
  Descripteur sortie_;
  std::unique_ptr<Processus> processus_;
  std::thread lecteur_;
  Verrou verrou_;
  Condition condition_;
  std::deque<std::string> resultats_ GUARDED_BY(verrou_);
  Compteurs compteurs_ GUARDED_BY(verrou_);
  bool finDuFlux_ GUARDED_BY(verrou_) = false;
};

// ---- The application ------------------------------------------------------------------------

class Application {
 public:
  Application(std::string executable, std::string conteneur, std::string journaux)
      : executable_(std::move(executable)),
        conteneur_(std::move(conteneur)),
        journaux_(std::move(journaux)) {}

  // Starts it on these roots and waits until it listens. The reason when it could not.
  std::optional<std::string> demarrer(const std::vector<std::string>& racines) {
    // Each launch logs to its own file, mirune-1.log, mirune-2.log and so on, both outputs
    // together, so the readiness text is searched only in this launch's output.
    const std::string journal = journaux_ + "/mirune-" + std::to_string(++lancements_) + ".log";
    const Descripteur sortie(
        ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<std::string> arguments{executable_, "--conteneur", conteneur_, "--en-cours", "1"};
    for (const std::string& racine : racines) {
      arguments.push_back("--racine");
      arguments.push_back(racine);
    }
    auto lance = Processus::lancer(LancementDeProcessus{
        .programme = executable_,
        .arguments = std::move(arguments),
        .redirections = {{0}, {1, sortie.get()}, {2, sortie.get()}},
    });
    if (!std::holds_alternative<std::unique_ptr<Processus>>(lance)) return "lancement impossible";
    processus_ = std::move(std::get<std::unique_ptr<Processus>>(lance));
    suspendue_ = false;
    racines_ = racines;
    const auto echeance = Horloge::now() + 60s;
    // Polls the log every 20 ms for up to 60 s; if the process ends first, the start fails and the
    // reason carries what it logged.
    while (Horloge::now() < echeance) {
      std::ifstream flux(journal);
      const std::string lu((std::istreambuf_iterator<char>(flux)),
                           std::istreambuf_iterator<char>());
      if (lu.find("Mirune écoute sur") != std::string::npos) return std::nullopt;
      if (processus_->fini()) {
        processus_.reset();
        return "l'application s'est arrêtée au démarrage : " + lu;
      }
      std::this_thread::sleep_for(20ms);  // a file has no event to wait on
    }
    processus_.reset();
    return "l'application n'écoute pas dans la minute";
  }

  // Ends it with that signal; the reason when it had ended already or ended otherwise.
  std::optional<std::string> arreter(int signal) {
    if (!processus_) return std::nullopt;
    // A stopped process would not act on SIGTERM, so it is continued first.
    if (suspendue_) processus_->signaler(SIGCONT);
    std::optional<std::string> faute;
    // Checked before signalling, so an application that had already died is told apart from one
    // the signal ended.
    if (processus_->fini()) faute = "l'application s'est arrêtée d'elle-même";
    processus_->signaler(signal);
    if (processus_->attendreLaFin(Horloge::now() + 30s)) {
      const std::optional<int> statut = processus_->recolter();
      // SIGKILL must show as death by that signal; any other signal must lead to a clean exit with
      // status 0.
      const bool attendu = signal == SIGKILL
                               ? statut && WIFSIGNALED(*statut) && WTERMSIG(*statut) == SIGKILL
                               : statut && WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0;
      if (!attendu && !faute) {
        faute = "l'application finit autrement qu'attendu (statut " +
                std::to_string(statut.value_or(-1)) + ")";
      }
    } else {
      faute = "l'application ne finit pas dans les 30 s";
    }
    processus_.reset();
    return faute;
  }

  void suspendre() {
    // The flag is set only when the stop signal was sent, so reprendre sends SIGCONT only to a
    // process it stopped.
    if (processus_ && processus_->signaler(SIGSTOP)) suspendue_ = true;
  }
  void reprendre() {
    if (processus_ && suspendue_) processus_->signaler(SIGCONT);
    suspendue_ = false;
  }

  bool enMarche() const { return processus_ != nullptr; }
  bool suspendue() const { return suspendue_; }
  pid_t pid() const { return processus_ ? processus_->pid() : -1; }
  const std::vector<std::string>& racines() const { return racines_; }

 private:
  const std::string executable_;
  const std::string conteneur_;
  const std::string journaux_;
  std::unique_ptr<Processus> processus_;
  bool suspendue_ = false;
  std::vector<std::string> racines_;
  std::size_t lancements_ = 0;
};

// What the application answers for each path, asked on a connection of our own.
std::optional<Pastilles> reponsesDeLApplication(const std::string& prise,
                                                const std::vector<std::string>& chemins) {
  // Any failure, a refused connection or a missing or short answer in any batch, gives nothing
  // rather than a partial map.
  test::ClientDeTest client(prise);
  if (!client.valide()) return std::nullopt;
  Pastilles reponses;
  std::uint64_t id = 0;
  // Paths go in the batches Demande::lotsDePastilles makes; each batch is copied before being
  // moved into the request so answers match paths by position, each request with a new id and a 10
  // s limit.
  for (std::vector<std::string>& lot : Demande::lotsDePastilles(chemins)) {
    const std::vector<std::string> demandes = lot;
    const std::optional<Reponse> reponse =
        client.demander(Demande::pastilles(std::move(lot)), ++id, std::chrono::milliseconds(10000));
    if (!reponse || !reponse->pastilles || reponse->pastilles->size() != demandes.size()) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < demandes.size(); ++i)
      reponses[demandes[i]] = (*reponse->pastilles)[i];
  }
  return reponses;
}

// ---- What the Finder shows ----------------------------------------------------------------

std::optional<Pastilles> pastillesDeLEtat(simdjson::dom::parser& parser, const std::string& ligne) {
  // Parses an "etat" line into path and badge identifier; any entry lacking either string makes
  // the whole result nothing, and a repeated path keeps its first identifier.
  simdjson::dom::element e;
  simdjson::dom::array tableau;
  if (parser.parse(ligne).get(e) || e["pastilles"].get_array().get(tableau)) return std::nullopt;
  Pastilles pastilles;
  for (simdjson::dom::element p : tableau) {
    std::string_view chemin, identifiant;
    if (p["chemin"].get_string().get(chemin) || p["identifiant"].get_string().get(identifiant)) {
      return std::nullopt;
    }
    pastilles.emplace(chemin, identifiant);
  }
  return pastilles;
}

// /proc/<pid>/status fields in kB or counts: VmRSS, FDSize.
long champDuStatut(pid_t pid, std::string_view champ) {
  // A line such as "VmRSS:   1234 kB" gives 1234: the name must be followed directly by ':', and
  // strtol skips the blanks after it. -1 when the field or the process is absent.
  std::ifstream flux("/proc/" + std::to_string(pid) + "/status");
  for (std::string ligne; std::getline(flux, ligne);) {
    if (ligne.starts_with(champ) && ligne.size() > champ.size() && ligne[champ.size()] == ':') {
      return std::strtol(ligne.c_str() + champ.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

std::size_t descripteursOuverts(pid_t pid) {
  // Counts the process's open descriptors; an error stops the count, so a vanished process gives 0
  // or what was counted so far.
  std::error_code erreur;
  std::size_t n = 0;
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", erreur);
       !erreur && it != std::filesystem::directory_iterator(); it.increment(erreur)) {
    ++n;
  }
  return n;
}

// ---- The run --------------------------------------------------------------------------------

class Partie {
 public:
  Partie(const ReglagesDuChaos& reglages, const std::function<void(const std::string&)>& dire,
         BilanDuChaos& bilan, std::string arbre, std::string prise, std::string bundle,
         Application& application, Finder& finder)
      : reglages_(reglages),
        dire_(dire),
        bilan_(bilan),
        arbre_(std::move(arbre)),
        prise_(std::move(prise)),
        bundle_(std::move(bundle)),
        application_(application),
        finder_(finder),
        alea_(reglages.graine) {}

  // Fills the tree, and must run before jouer, whose draws index these lists. Each of the 24
  // folders gets elements/24 files, at least one; 1200 elements give 50 each. Suffixes follow the
  // index and can stack: f3.attente, f5.conflit, f7.pause, f124.attente.conflit. The tree's top,
  // outside every root, is listed too.
  void planterLArbre() {
    const std::size_t parDossier =
        std::max<std::size_t>(1, reglages_.elements / (nombreDeRacines * dossiersParRacine));
    for (std::size_t r = 0; r < nombreDeRacines; ++r) {
      const std::string racine = arbre_ + "/r" + std::to_string(r);
      racines_.push_back(racine);
      dossiers_.push_back(racine);
      for (std::size_t d = 0; d < dossiersParRacine; ++d) {
        const std::string dossier = racine + "/d" + std::to_string(d);
        std::filesystem::create_directories(dossier);
        dossiers_.push_back(dossier);
        for (std::size_t i = 0; i < parDossier; ++i) {
          std::string nom = "f" + std::to_string(i);
          if (i % 11 == 3) nom += ".attente";
          if (i % 17 == 5) nom += ".conflit";
          if (i % 23 == 7) nom += ".pause";
          const std::string fichier = dossier + "/" + nom;
          std::ofstream(fichier) << nom << "\n";
          fichiers_.push_back(fichier);
        }
      }
    }
    dossiers_.push_back(arbre_);
  }

  // Each turn draws 0 to 99: below 30 lists a folder, then writes, gestures, suspensions, stops
  // and changes of roots take 12, 8, 8, 8 and 8 values, and 74 to 99 only wait. The first fault or
  // an ended extension stops the run; a control runs after 10 s, then every 5 to 19 s, and once
  // more at the end when no fault was found.
  bool jouer() {
    if (!demarrerLApplication(tirerDesRacines())) return false;
    const auto fin = Horloge::now() + reglages_.duree;
    auto prochainControle = Horloge::now() + 10s;
    while (Horloge::now() < fin && bilan_.fautes.empty()) {
      ++bilan_.actions;
      const auto tirage = entier(100);
      if (tirage < 30) {
        lister(dossiers_[entier(dossiers_.size())]);
      } else if (tirage < 42) {
        ecrire();
      } else if (tirage < 50) {
        geste();
      } else if (tirage < 58) {
        suspendre();
      } else if (tirage < 66) {
        arreterEtVoirLeVide();
      } else if (tirage < 74) {
        changerLesRacines();
      }
      if (finder_.compteurs().fin) {
        faute("l'extension s'est arrêtée : " + *finder_.compteurs().fin);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(entier(200)));  // the user's pace
      if (Horloge::now() >= prochainControle) {
        controler();
        prochainControle = Horloge::now() + std::chrono::seconds(5 + entier(15));
      }
    }
    if (bilan_.fautes.empty()) controler();
    return true;
  }

 private:
  // Uniform in 0 to n-1 from the one seeded generator; n must be at least 1.
  std::size_t entier(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(alea_);
  }

  // Every fault is said and recorded; jouer's loop ends on the first.
  void faute(std::string texte) {
    dire_("FAUTE : " + texte);
    bilan_.fautes.push_back(std::move(texte));
  }

  // Keeps each root with odds 2 in 3, falls back to one random root if none stayed, and shuffles
  // the order, which the control's comparison of roots depends on.
  std::vector<std::string> tirerDesRacines() {
    std::vector<std::string> racines;
    for (const std::string& racine : racines_) {
      if (entier(3) != 0) racines.push_back(racine);
    }
    if (racines.empty()) racines.push_back(racines_[entier(racines_.size())]);
    std::shuffle(racines.begin(), racines.end(), alea_);
    return racines;
  }

  bool demarrerLApplication(const std::vector<std::string>& racines) {
    // Read before starting, so only a link made after this point satisfies the wait.
    const std::size_t relies = finder_.compteurs().relies;
    auto raison = application_.demarrer(racines);
    // One retry, after stopping whatever runs from the copied bundle.
    if (raison) {
      // The extension may have opened one itself, for a gesture made while none ran.
      demo::arreterLesProcessusLancesDepuis(bundle_, 2000ms);
      raison = application_.demarrer(racines);
    }
    if (raison) {
      faute(*raison);
      return false;
    }
    if (!finder_.attendre([relies](const Finder::Compteurs& c) { return c.relies > relies; },
                          60s)) {
      faute("l'extension ne se relie pas à l'application dans la minute");
      return false;
    }
    return true;
  }

  // Sends an ls and remembers, for the controls, the folder shown, each folder seen once, and the
  // roots the application had at that moment, none when it was not running.
  std::optional<std::string> lister(const std::string& dossier) {
    ++bilan_.listes;
    if (!finder_.commande(R"({"commande":"ls","dossier":)" + json(dossier) + "}")) return {};
    observe_ = dossier;
    if (std::find(dejaVus_.begin(), dejaVus_.end(), dossier) == dejaVus_.end()) {
      dejaVus_.push_back(dossier);
    }
    racinesAuDernierLs_ =
        application_.enMarche() ? application_.racines() : std::vector<std::string>{};
    return finder_.resultat();
  }

  void ecrire() {
    ++bilan_.ecritures;
    std::ofstream(fichiers_[entier(fichiers_.size())], std::ios::app) << "ligne\n";
  }

  // Linked means running, not stopped, and more link sentences than cut ones: 3 links and 2 cuts
  // counts as linked.
  bool relie() {
    const Finder::Compteurs c = finder_.compteurs();
    return application_.enMarche() && !application_.suspendue() && c.relies > c.coupes;
  }

  // Right-clicks one file and, when the menu has article 1, chooses it; it counts as chosen once
  // the choice is acknowledged, and must then reach the application within 20 s.
  void geste() {
    if (!relie()) return;
    const std::string& fichier = fichiers_[entier(fichiers_.size())];
    const std::size_t recus = finder_.compteurs().gestesRecus;
    finder_.commande(R"({"commande":"menu","genre":0,"selection":[)" + json(fichier) + "]}");
    const auto menu = finder_.resultat();
    if (!menu || menu->find(R"("article":1)") == std::string::npos) return;
    finder_.commande(R"({"commande":"choisir","article":1})");
    if (!finder_.resultat()) return;
    ++bilan_.gestesChoisis;
    if (finder_.attendre([recus](const Finder::Compteurs& c) { return c.gestesRecus > recus; },
                         20s)) {
      ++bilan_.gestesRecus;
    } else {
      faute("un geste sur « " + fichier + " » n'est pas arrivé à l'application en 20 s");
    }
  }

  // Stops the application for 300 to 2999 ms; half the time a folder is listed meanwhile, and the
  // sleep only covers what the listing left of that span.
  void suspendre() {
    if (!application_.enMarche()) return;
    ++bilan_.suspensions;
    application_.suspendre();
    const auto duree = std::chrono::milliseconds(300 + entier(2700));
    const auto reprise = Horloge::now() + duree;
    if (entier(2) == 0) lister(dossiers_[entier(dossiers_.size())]);
    std::this_thread::sleep_for(std::max(Horloge::duration::zero(), reprise - Horloge::now()));
    application_.reprendre();
  }

  // Cuts are counted before stopping, so only a cut seen afterwards proves the extension noticed.
  bool arreterLApplication(int signal) {
    const std::size_t coupes = finder_.compteurs().coupes;
    ++bilan_.arrets;
    if (const auto raison = application_.arreter(signal)) faute(*raison);
    if (!finder_.attendre([coupes](const Finder::Compteurs& c) { return c.coupes > coupes; },
                          30s)) {
      faute("l'extension ne voit pas l'application partir");
      return false;
    }
    return true;
  }

  // The application goes; folders are listed again while it is away, and no badge may show
  // anywhere; then it comes back, on other roots now and then.
  void arreterEtVoirLeVide() {
    if (!application_.enMarche()) return;
    const std::vector<std::string> racines = application_.racines();
    if (!arreterLApplication(entier(2) == 0 ? SIGKILL : SIGTERM)) return;
    // One to three listings, each taking any folder with odds 1 in 3, or always when none was seen
    // yet, otherwise one already seen.
    for (std::size_t i = 0, n = 1 + entier(3); i < n; ++i) {
      lister(dejaVus_.empty() || entier(3) == 0 ? dossiers_[entier(dossiers_.size())]
                                                : dejaVus_[entier(dejaVus_.size())]);
    }
    ++bilan_.controlesSansApplication;
    Pastilles montrees;
    const auto echeance = Horloge::now() + attenteSansApplication;
    // Polls the Finder's state until no badge shows or 10 s pass; an unparsable state counts as no
    // badge, while a missing reply keeps the previous reading, empty at first.
    do {
      finder_.commande(R"({"commande":"etat"})");
      const auto etat = finder_.resultat();
      if (etat) montrees = pastillesDeLEtat(parser_, *etat).value_or(Pastilles{});
    } while (!montrees.empty() && Horloge::now() < echeance);
    if (!montrees.empty()) {
      bilan_.pastillesSansApplication += montrees.size();
      // Only the first badge in path order is quoted; the count covers all.
      const auto& [chemin, identifiant] = *montrees.begin();
      noterDivergence("sans application : " + chemin + " montre « " + identifiant + " »");
      dire_("sans application : " + std::to_string(montrees.size()) + " pastille(s) montrée(s)");
    }
    // The counter's parity picks the roots: odd draws new ones, even reuses the old. It is bumped
    // here half the time and by every changerLesRacines, so both steer the choice.
    if (entier(2) == 0) ++bilan_.changementsDeRacines;
    demarrerLApplication(bilan_.changementsDeRacines % 2 ? tirerDesRacines() : racines);
  }

  void changerLesRacines() {
    if (!application_.enMarche()) return;
    if (!arreterLApplication(SIGTERM)) return;
    ++bilan_.changementsDeRacines;
    demarrerLApplication(tirerDesRacines());
  }

  void noterDivergence(std::string texte) {
    if (bilan_.divergences.size() < divergencesMontrees)
      bilan_.divergences.push_back(std::move(texte));
  }

  // The quiet period: the application running and linked, nothing done; every badge the
  // Finder shows must come to equal the application's answer, and the items of the folder
  // shown must carry theirs.
  void controler() {
    // A control needs the application running, continued and linked; it is started on new roots if
    // it had stopped.
    if (!application_.enMarche()) demarrerLApplication(tirerDesRacines());
    application_.reprendre();
    if (!relie() &&
        !finder_.attendre([](const Finder::Compteurs& c) { return c.relies > c.coupes; }, 60s)) {
      faute("pas de lien avec l'application pour le contrôle");
      return;
    }
    ++bilan_.controles;
    std::vector<std::string> duDossier;
    // The shown folder's items are checked even without a badge only when the roots are, in the
    // same order, those of its listing and the folder lies in one of them per hote::estDans.
    const bool dossierAttendu =
        !observe_.empty() && racinesAuDernierLs_ == application_.racines() &&
        std::any_of(racinesAuDernierLs_.begin(), racinesAuDernierLs_.end(),
                    [this](const std::string& r) { return hote::estDans(observe_, r); });
    if (dossierAttendu) {
      // Only direct children: with observe_ ".../r1/d2", ".../r1/d2/f0" counts, ".../r1/d2x/f0"
      // fails the prefix test and a deeper path fails the '/' search; a root as observe_ yields no
      // files, since they all sit one folder down.
      for (const std::string& fichier : fichiers_) {
        if (fichier.starts_with(observe_ + "/") &&
            fichier.find('/', observe_.size() + 1) == std::string::npos) {
          duDossier.push_back(fichier);
        }
      }
    }
    std::vector<std::string> ecarts;
    const auto echeance = Horloge::now() + attenteDeConvergence;
    do {
      ecarts.clear();
      finder_.commande(R"({"commande":"etat"})");
      const auto etat = finder_.resultat();
      const std::optional<Pastilles> montrees =
          etat ? pastillesDeLEtat(parser_, *etat) : std::nullopt;
      if (!montrees) continue;
      // Every path either shows a badge or must carry one; an unshown path compares as the empty
      // string against the application's answer.
      std::set<std::string> chemins(duDossier.begin(), duDossier.end());
      for (const auto& [chemin, identifiant] : *montrees) chemins.insert(chemin);
      const auto reponses =
          reponsesDeLApplication(prise_, std::vector<std::string>(chemins.begin(), chemins.end()));
      if (!reponses) {
        // A silent application counts as a divergence, so the loop tries again until the deadline.
        ecarts.push_back("(l'application ne répond pas)");
        continue;
      }
      for (const std::string& chemin : chemins) {
        const auto montree = montrees->find(chemin);
        const std::string vue = montree == montrees->end() ? "" : montree->second;
        const std::string juste = reponses->at(chemin);
        if (vue != juste)
          ecarts.push_back(chemin + " montre « " + vue + " », l'application dit « " + juste + " »");
      }
      if (!ecarts.empty()) std::this_thread::sleep_for(500ms);  // pushes and answers on their way
    } while (!ecarts.empty() && Horloge::now() < echeance);
    if (!ecarts.empty()) {
      ++bilan_.controlesDivergents;
      bilan_.elementsDivergents += ecarts.size();
      noterDivergence(ecarts.front());
      dire_("contrôle " + std::to_string(bilan_.controles) + " : " + std::to_string(ecarts.size()) +
            " élément(s) divergent(s), dont " + ecarts.front());
    }
    mesurer();
  }

  // Samples the extension once its pid is known: the first positive VmRSS is the baseline, then
  // peak and last; the application's open descriptors are sampled while it runs.
  void mesurer() {
    const std::int64_t pid = finder_.compteurs().pid;
    if (pid <= 0) return;
    const long rss = champDuStatut(static_cast<pid_t>(pid), "VmRSS");
    const long fd = champDuStatut(static_cast<pid_t>(pid), "FDSize");
    if (rss > 0) {
      if (bilan_.memoireDebutKio == 0) bilan_.memoireDebutKio = rss;
      bilan_.memoirePicKio = std::max(bilan_.memoirePicKio, rss);
      bilan_.memoireFinKio = rss;
    }
    bilan_.descripteursMax = std::max(bilan_.descripteursMax, fd);
    if (application_.enMarche()) {
      bilan_.fichiersDeLApplicationMax =
          std::max(bilan_.fichiersDeLApplicationMax, descripteursOuverts(application_.pid()));
    }
  }

  const ReglagesDuChaos& reglages_;
  const std::function<void(const std::string&)>& dire_;
  BilanDuChaos& bilan_;
  const std::string arbre_;
  const std::string prise_;
  const std::string bundle_;  // the application's, from which a stray copy may run
  Application& application_;
  Finder& finder_;
  std::mt19937 alea_;
  simdjson::dom::parser parser_;
  std::vector<std::string> racines_;
  std::vector<std::string> dossiers_;
  std::vector<std::string> fichiers_;
  std::vector<std::string> dejaVus_;
  std::string observe_;
  std::vector<std::string> racinesAuDernierLs_;
};

}  // namespace

// Success needs no hindrance, no fault, no divergent control, no badge shown without the
// application, and at least one control made.
bool BilanDuChaos::reussi() const {
  return empechement.empty() && fautes.empty() && controlesDivergents == 0 &&
         pastillesSansApplication == 0 && controles > 0;
}

std::string BilanDuChaos::resume() const {
  std::ostringstream texte;
  // A run that could not start reports only why.
  if (!empechement.empty()) {
    texte << "chaos impossible : " << empechement << "\n";
    return texte.str();
  }
  texte << "actions : " << actions << " (listes " << listes << ", écritures " << ecritures
        << ", arrêts de l'application " << arrets << ", suspensions " << suspensions
        << ", changements de racines " << changementsDeRacines << ")\n"
        << "gestes : " << gestesChoisis << " choisis, " << gestesRecus << " reçus\n"
        << "contrôles de convergence : " << controles << ", divergents " << controlesDivergents
        << " (" << elementsDivergents << " élément(s))\n"
        << "contrôles sans application : " << controlesSansApplication << ", pastilles montrées "
        << pastillesSansApplication << "\n"
        << "extension : mémoire " << memoireDebutKio << " Kio au premier contrôle, pic "
        << memoirePicKio << " Kio, fin " << memoireFinKio << " Kio ; table de descripteurs "
        << descripteursMax << " au plus\n"
        << "application : " << fichiersDeLApplicationMax << " descripteurs au plus\n";
  for (const std::string& d : divergences) texte << "divergence : " << d << "\n";
  for (const std::string& f : fautes) texte << "faute : " << f << "\n";
  texte << (reussi() ? "chaos : réussi" : "chaos : ÉCHEC") << "\n";
  return texte.str();
}

BilanDuChaos jouerLeChaos(const ReglagesDuChaos& reglages,
                          const std::function<void(const std::string&)>& dire) {
  BilanDuChaos bilan;
  const std::string construite = reglages.bundles + "/Mirune.app";
  const auto extension = Bundle::ouvrir(construite + "/Contents/PlugIns/MiruneFinder.appex");
  const auto configuration =
      Configuration::depuisIdentifiant(extension ? extension->identifiant().value_or("") : "");
  if (!configuration) {
    bilan.empechement = "aucun bundle construit dans " + reglages.bundles;
    return bilan;
  }
  // Reserves the account's group container for the run, with a 240 s limit; failing that, the run
  // ends as a hindrance, not a fault.
  auto reservee = demo::ReservationDuConteneur::reserver(configuration->groupe, 240s);
  if (auto* raison = std::get_if<std::string>(&reservee)) {
    bilan.empechement = *raison;
    return bilan;
  }
  auto reservation = std::move(std::get<std::unique_ptr<demo::ReservationDuConteneur>>(reservee));
  demo::devenirLeRecuperateur();

  // mkdtemp fills in the XXXXXX of this writable buffer.
  char modele[] = "/tmp/mirune-chaos-XXXXXX";
  if (::mkdtemp(modele) == nullptr) {
    bilan.empechement = "aucun dossier temporaire";
    return bilan;
  }
  const std::string dossier = modele;
  const std::string application = dossier + "/Applications/Mirune.app";
  std::filesystem::create_directories(dossier + "/Applications");
  std::filesystem::create_directories(dossier + "/journaux");
  // The run uses a copy of the built bundle, so what it launches can be stopped by that path
  // afterwards.
  if (const auto echec = demo::copierLeBundle(construite, application)) {
    bilan.empechement = *echec;
    demo::supprimerLArbre(dossier);
    return bilan;
  }
  {
    Application mirune(application + "/Contents/MacOS/Mirune", reservation->chemin(),
                       dossier + "/journaux");
    Finder finder;
    // The application is asked for badges at finder.sock in the reserved container; the copy's
    // path is where a stray launch would run from.
    Partie partie(reglages, dire, bilan, dossier + "/arbre", reservation->chemin() + "/finder.sock",
                  application, mirune, finder);
    partie.planterLArbre();
    dire("arbre planté ; graine " + std::to_string(reglages.graine) + ", " +
         std::to_string(reglages.duree.count()) + " s");
    if (!finder.lancer(reglages.finder, application + "/Contents/PlugIns/MiruneFinder.appex",
                       dossier + "/journaux/finder.err")) {
      bilan.empechement = "le Finder du terminal ne démarre pas";
    } else {
      partie.jouer();
    }
    // Stops the application even after a fault; nothing is returned when none is running.
    if (const auto raison = mirune.arreter(SIGTERM)) bilan.fautes.push_back(*raison);
    const std::optional<int> statut = finder.arreter();
    const auto fin = finder.compteurs().fin;
    // The Finder must exit with status 0 and its end event must read "code":0,"attendue":true.
    if (!statut || !WIFEXITED(*statut) || WEXITSTATUS(*statut) != 0 || !fin ||
        fin->find(R"("code":0,"attendue":true)") == std::string::npos) {
      bilan.fautes.push_back(
          "fin du Finder ou de l'extension inattendue : " + fin.value_or("aucune") + " (statut " +
          std::to_string(statut.value_or(-1)) + ")");
    }
    if (bilan.descripteursMax > descripteursMax) {
      bilan.fautes.push_back("table de descripteurs de l'extension : " +
                             std::to_string(bilan.descripteursMax));
    }
    // Growth from the first control to the peak: 100000 to 180000 KiB is 80000, over 65536 without
    // ASan but within 327680 under its default quarantine.
    if (bilan.memoirePicKio - bilan.memoireDebutKio >
        croissanceMemoireMaxKio + quarantaineDAsanKio()) {
      bilan.fautes.push_back("la mémoire de l'extension croît de " +
                             std::to_string(bilan.memoirePicKio - bilan.memoireDebutKio) + " Kio");
    }
    if (bilan.fichiersDeLApplicationMax > fichiersDeLApplicationMax) {
      bilan.fautes.push_back("descripteurs de l'application : " +
                             std::to_string(bilan.fichiersDeLApplicationMax));
    }
  }
  // Leftovers launched from the copy get 2 s; the reservation's release problems become faults
  // before the temporary tree is removed.
  demo::arreterLesProcessusLancesDepuis(application, 2000ms);
  for (const std::string& probleme : reservation->rendre()) bilan.fautes.push_back(probleme);
  demo::supprimerLArbre(dossier);
  return bilan;
}

}  // namespace mirune::chaos
