/*
 * Prepares and plays one end-to-end run of a file manager against the application. `preparer`
 * checks that this build and this machine can play the run, and reserves the group container. It
 * then copies the bundle and the module into the working folder, makes the synced folder, and
 * starts the application, waiting until it reports that it is listening. `jouer` and
 * `jouerLePilote` run a driver script through `session.sh` and collect its stdout lines in a
 * shared `Lignes` buffer. `terminer`, which the destructor also calls, stops the application,
 * stops anything still launched from the bundle, and gives the container back. A session only
 * exists once `preparer` has succeeded, so the drivers can rely on the application process and the
 * reservation being set.
 */
#include "hosts/commun/bout_en_bout/seance.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "extension/configuration.h"
#include "packaging/installation.h"
#include "packaging/scenario.h"
#include "platform/base/bundle.h"
#include "platform/base/systeme.h"
#include "platform/base/verrou.h"
#include "platform/signature/politique_de_confiance.h"

namespace mirune::hote {
namespace {

using namespace std::chrono_literals;
using demo::Enfant;

// The items of the synced folder and the badge each shows (the application's rules: a
// name with ".conflit", ending with ".pause" or ".attente"; anything else is up to date).
constexpr const char* attendus =
    R"({"archives.pause":"arretee","budget.conflit.ods":"a-vous","notes.txt":"a-jour",)"
    R"("photos.attente":"en-attente","projets":"a-jour","rapport.odt":"a-jour"})";
// The folders are made before the files, since "projets/devis.attente" and "projets/plan.txt" can
// only be written once "projets" exists.
constexpr const char* dossiers[] = {"archives.pause", "projets"};
constexpr const char* fichiers[] = {"budget.conflit.ods",    "notes.txt",
                                    "photos.attente",        "rapport.odt",
                                    "projets/devis.attente", "projets/plan.txt"};
// The folder opened, left, then opened again once the application has quit, and its items.
constexpr const char* sousDossier = "projets";
// These two entries are the `attendus` rules applied to the items inside "projets":
// "devis.attente" ends with ".attente", and "plan.txt" is up to date.
constexpr const char* attendusDuSousDossier =
    R"({"devis.attente":"en-attente","plan.txt":"a-jour"})";
// Both of these files are among `fichiers`; they reach the driver as `--change` and `--geste`.
constexpr const char* fichierChange = "rapport.odt";
constexpr const char* fichierDuGeste = "notes.txt";

// The file managers a run can play: the pkg-config module of each one's extension API, and
// its module as this build made it ("" when it did not).
struct Gestionnaire {
  const char* nom;
  const char* extensions;
  // A `module` left empty here makes `preparer` report the run as impossible.
  const char* module;
};
// A `gestionnaire` name absent from this table leaves `extensions` and `module` empty.
constexpr Gestionnaire gestionnaires[] = {
    {"nautilus", "libnautilus-extension-4", MIRUNE_MODULE_NAUTILUS},
    {"nemo", "libnemo-extension", MIRUNE_MODULE_NEMO},
    {"caja", "libcaja-extension", MIRUNE_MODULE_CAJA},
    // Dolphin's plugins are a Qt plugins folder, found through QT_PLUGIN_PATH.
    {"dolphin", "QT_PLUGIN_PATH", MIRUNE_MODULE_DOLPHIN},
};

// Lines a child writes, gathered for a waiter. The child's reader threads hold it.
class Lignes {
 public:
  // The callback holds a shared pointer to the buffer, so the buffer stays alive for as long as
  // the child's reader threads can call it. `aussi` sees each line before the line is stored.
  static demo::LecteurDeLignes::SurLigne recepteur(
      std::shared_ptr<Lignes> lignes, std::function<void(const std::string&)> aussi = {}) {
    return [lignes = std::move(lignes), aussi = std::move(aussi)](std::string ligne) {
      if (aussi) aussi(ligne);
      lignes->ajouter(ligne);
    };
  }
  // All waiters are woken, so each one re-checks the whole text for its own piece.
  void ajouter(const std::string& ligne) {
    VerrouTenu tenu(verrou_);
    texte_ += ligne + "\n";
    arrivee_.reveillerTous();
  }
  // The search covers everything gathered so far, so a piece that arrived before the call is found
  // at once. A wake-up that comes early, with time still left before the deadline, just loops
  // again. The method gives false only once the deadline has passed.
  bool attendre(const std::string& morceau, Enfant::Echeance echeance) {
    VerrouTenu tenu(verrou_);
    while (texte_.find(morceau) == std::string::npos) {
      if (!arrivee_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        return false;
      }
    }
    return true;
  }
  // Returns a copy taken under the lock, because reader threads may still be appending.
  std::string texte() {
    VerrouTenu tenu(verrou_);
    return texte_;
  }

 private:
  Verrou verrou_;
  Condition arrivee_;
  std::string texte_ GUARDED_BY(verrou_);
};

// Mode "wx" refuses to open a file that already exists, so an existing item makes this fail
// instead of being overwritten. It gives true only when both the write and the close succeed, and
// the close is done even after a failed write.
bool ecrire(const std::string& chemin, const std::string& texte) {
  FILE* f = std::fopen(chemin.c_str(), "wx");
  if (f == nullptr) return false;
  const bool ecrit = std::fputs(texte.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ecrit;
}

}  // namespace

// Every line is checked and the last matching line wins. For example, "x\nimpossible :
// a\nimpossible : b\n" gives "b". A trailing newline ends the loop, because `debut` then moves
// past the end of the output.
std::string raisonDeLImpossible(const std::string& sortie) {
  constexpr std::string_view marque = "impossible : ";
  std::string raison;
  std::size_t debut = 0;
  while (debut < sortie.size()) {
    std::size_t fin = sortie.find('\n', debut);
    if (fin == std::string::npos) fin = sortie.size();
    const std::string_view ligne(sortie.data() + debut, fin - debut);
    if (ligne.starts_with(marque)) raison = std::string(ligne.substr(marque.size()));
    debut = fin + 1;
  }
  if (raison.empty()) return "la séance n'a pas dit pourquoi (sa sortie est ci-dessus)";
  return raison;
}

// Every field except the three arguments comes from constants fixed when this build was compiled.
ReglagesDeLaSeance reglagesDeCeBuild(std::string dossierDeTravail, std::string captures,
                                     const std::string& gestionnaire) {
  ReglagesDeLaSeance reglages;
  reglages.gestionnaire = gestionnaire;
  for (const auto& connu : gestionnaires) {
    if (gestionnaire == connu.nom) {
      reglages.extensions = connu.extensions;
      reglages.module = connu.module;
    }
  }
  reglages.preload = MIRUNE_PRELOAD_MODULES;
  reglages.bundles = MIRUNE_BUNDLES;
  reglages.emblemes = MIRUNE_EMBLEMES;
  reglages.session = MIRUNE_SESSION;
  reglages.pilote = MIRUNE_PILOTE;
  reglages.dossierDeTravail = std::move(dossierDeTravail);
  reglages.captures = std::move(captures);
  return reglages;
}

// Reasons this machine cannot play the run come back with `impossible` set, so the test skips; any
// other failure is a failure. An early return after the reservation drops `seance`, and its
// destructor gives the container back and stops the application if it was started.
std::variant<std::unique_ptr<SeanceDeGestionnaire>, Empechement> SeanceDeGestionnaire::preparer(
    ReglagesDeLaSeance reglages) {
  const std::string construite = reglages.bundles + "/Mirune.app";
  const auto appex = Bundle::ouvrir(construite + "/Contents/PlugIns/MiruneFinder.appex");
  // A missing appex, or one without an identifier, yields no configuration, and that is reported
  // as no built application.
  const auto configuration =
      Configuration::depuisIdentifiant(appex ? appex->identifiant().value_or("") : "");
  if (!configuration)
    return Empechement{false, "aucune Mirune.app construite dans " + reglages.bundles};
  // A build that is not `miseAuPoint` and trusts no root cannot have its signed application
  // accepted by the extension.
  if (!configuration->miseAuPoint && PolitiqueDeConfiance::compilee().nombreDeRacines() == 0) {
    return Empechement{true,
                       "bundles signés avec un certificat, mais cette construction ne fait "
                       "confiance à aucune racine : l'extension refuse son application "
                       "(configurez MIRUNE_RACINES_DE_CONFIANCE avec la racine du certificat)"};
  }
  if (const auto obstacle = demo::obstacleSurCetteMachine()) return Empechement{true, *obstacle};
  if (reglages.module.empty()) {
    return Empechement{true,
                       "le module de " + reglages.gestionnaire +
                           " n'est pas construit (scripts/dependances.sh installe son paquet de "
                           "développement ; aucun dans les constructions instrumentées)"};
  }
  // Only `/usr/bin/<gestionnaire>` is checked, and the driver's own checks rely on that same path.
  if (::access(("/usr/bin/" + reglages.gestionnaire).c_str(), X_OK) != 0) {
    return Empechement{
        true, reglages.gestionnaire + " n'est pas installé (scripts/dependances.sh l'installe)"};
  }
  const std::optional<std::string> maison = dossierDeDepart();
  if (!maison || ::access(maison->c_str(), W_OK) != 0) {
    return Empechement{true,
                       "aucun dossier personnel accessible en écriture : pas de conteneur "
                       "de groupe pour l'extension (donnez au compte un dossier personnel à "
                       "lui dans la base des comptes)"};
  }

  std::unique_ptr<SeanceDeGestionnaire> seance(new SeanceDeGestionnaire);
  // Waits up to 240 s for any other run to give the container back. A failure here is reported as
  // a failure, not as impossible.
  auto reservee = demo::ReservationDuConteneur::reserver(configuration->groupe, 240s, std::nullopt,
                                                         reglages.surAttente);
  if (auto* raison = std::get_if<std::string>(&reservee)) return Empechement{false, *raison};
  seance->reservation_ =
      std::move(std::get<std::unique_ptr<demo::ReservationDuConteneur>>(reservee));

  std::error_code erreur;
  const std::string travail =
      std::filesystem::canonical(reglages.dossierDeTravail, erreur).string();
  if (erreur) return Empechement{false, reglages.dossierDeTravail + " : " + erreur.message()};
  seance->application_ = travail + "/Applications/Mirune.app";
  std::filesystem::create_directories(travail + "/Applications", erreur);
  if (const auto raison = demo::copierLeBundle(construite, seance->application_)) {
    return Empechement{false, *raison};
  }
  std::filesystem::create_directories(travail + "/modules", erreur);
  // Dolphin's module is a Qt plugins folder and is copied recursively. Any other module is a
  // single `.so`, copied under the name `libmirune-<gestionnaire>.so`.
  if (std::filesystem::is_directory(reglages.module)) {
    std::filesystem::copy(reglages.module, travail + "/modules",
                          std::filesystem::copy_options::recursive, erreur);
  } else {
    std::filesystem::copy_file(
        reglages.module, travail + "/modules/libmirune-" + reglages.gestionnaire + ".so", erreur);
  }
  // The copy call resets `erreur`, so this check reflects the copy only.
  if (erreur) return Empechement{false, reglages.module + " : " + erreur.message()};

  // A folder given by the caller must already exist: `canonical` fails on a missing path, and it
  // resolves symbolic links in the path.
  if (!reglages.dossierSynchronise.empty()) {
    seance->dossierSynchronise_ =
        std::filesystem::canonical(reglages.dossierSynchronise, erreur).string();
    if (erreur) return Empechement{false, reglages.dossierSynchronise + " : " + erreur.message()};
  } else {
    // Made before the application starts, so that nothing in it is "being written".
    seance->dossierSynchronise_ = travail + "/Mirune";
    for (const char* nom : dossiers) {
      std::filesystem::create_directories(seance->dossierSynchronise_ + "/" + nom, erreur);
    }
    for (const char* nom : fichiers) {
      if (!ecrire(seance->dossierSynchronise_ + "/" + nom, "Mirune\n")) {
        return Empechement{false, "impossible d'écrire " + seance->dossierSynchronise_ + "/" + nom};
      }
    }
  }

  // A write shows "en-cours" for ten minutes: long enough to be seen, and to stay in the
  // screenshots.
  auto lignes = std::make_shared<Lignes>();
  demo::LancementDEnfant lancement;
  // The full command is kept so that `jouer` can pass it after `--relance`, letting the driver
  // start the application again with the same options.
  seance->commandeDeLApplication_ = {seance->application_ + "/Contents/MacOS/Mirune"};
  if (reglages.optionsDeLApplication.empty()) {
    // The value 600 is in seconds, which gives the ten minutes of "en-cours" noted above.
    reglages.optionsDeLApplication = {"--racine", seance->dossierSynchronise_, "--en-cours", "600"};
  }
  seance->commandeDeLApplication_.insert(seance->commandeDeLApplication_.end(),
                                         reglages.optionsDeLApplication.begin(),
                                         reglages.optionsDeLApplication.end());
  lancement.arguments = seance->commandeDeLApplication_;
  // Stdout and stderr share one buffer, so the listening line is found on either stream.
  lancement.surSortie = Lignes::recepteur(lignes);
  lancement.surErreur = Lignes::recepteur(lignes);
  auto lancee = Enfant::lancer(std::move(lancement));
  if (auto* raison = std::get_if<std::string>(&lancee)) return Empechement{false, *raison};
  seance->processusDeLApplication_ = std::move(std::get<std::unique_ptr<Enfant>>(lancee));
  // On a timeout, everything the application wrote is put into the reason.
  if (!lignes->attendre("Mirune écoute sur", std::chrono::steady_clock::now() + 30s)) {
    return Empechement{false, "l'application n'écoute pas :\n" + lignes->texte()};
  }
  // The settings are moved into the session only at the very end, because the steps above still
  // read from `reglages`.
  seance->reglages_ = std::move(reglages);
  return seance;
}

SeanceDeGestionnaire::~SeanceDeGestionnaire() { terminer(); }

SeanceDeGestionnaire::Resultat SeanceDeGestionnaire::jouer(
    const std::function<void(const std::string&)>& surLigne,
    const std::function<bool()>& interrompre) {
  // `--relance` comes last, so every argument after it is the application's command.
  std::vector<std::string> arguments = {"--attendus",          attendus,    "--change",
                                        fichierChange,         "--geste",   fichierDuGeste,
                                        "--sous-dossier",      sousDossier, "--attendus-sous",
                                        attendusDuSousDossier, "--relance"};
  // The application started again by the driver, the same way.
  arguments.insert(arguments.end(), commandeDeLApplication_.begin(), commandeDeLApplication_.end());
  // The driver's steps take about half a minute; each gives up after at most one.
  return jouerLePilote(reglages_.pilote, arguments, surLigne, interrompre, 150s);
}

// `application_` is `<travail>/Applications/Mirune.app`, so taking the parent twice gives
// `travail`. For example, "/t/Applications/Mirune.app" gives "/t". The `env` call sets three
// variables and then runs `session.sh` with the modules folder and the home folder
// (`<travail>/maison`), followed by `python3`, the script and its options.
SeanceDeGestionnaire::Resultat SeanceDeGestionnaire::jouerLePilote(
    const std::string& script, const std::vector<std::string>& arguments,
    const std::function<void(const std::string&)>& surLigne,
    const std::function<bool()>& interrompre, std::chrono::seconds delai) {
  auto lignes = std::make_shared<Lignes>();
  const std::string travail = std::filesystem::path(application_).parent_path().parent_path();
  demo::LancementDEnfant lancement;
  // The module finds the application, and its extension, through MIRUNE_APPLICATION.
  lancement.arguments = {"/usr/bin/env",
                         "MIRUNE_APPLICATION=" + application_,
                         "MIRUNE_EXTENSIONS=" + reglages_.extensions,
                         "MIRUNE_PRELOAD_MODULES=" + reglages_.preload,
                         reglages_.session,
                         travail + "/modules",
                         travail + "/maison",
                         "/usr/bin/python3",
                         script,
                         "--gestionnaire",
                         reglages_.gestionnaire,
                         "--dossier",
                         dossierSynchronise_,
                         "--application-pid",
                         std::to_string(processusDeLApplication_->pid()),
                         "--journal-application",
                         reservation_->chemin() + "/mirune.log",
                         "--emblemes",
                         reglages_.emblemes,
                         "--captures",
                         reglages_.captures};
  lancement.arguments.insert(lancement.arguments.end(), arguments.begin(), arguments.end());
  lancement.surSortie = Lignes::recepteur(lignes, surLigne);
  // Only stdout reaches `surLigne` and the result.
  lancement.surErreur = [](std::string) {};  // D-Bus, GTK and Tracker chatter
  auto lancee = Enfant::lancer(std::move(lancement));
  if (auto* raison = std::get_if<std::string>(&lancee)) return {std::nullopt, *raison};
  auto& session = std::get<std::unique_ptr<Enfant>>(lancee);
  const auto echeance = std::chrono::steady_clock::now() + delai;
  // Each wait lasts at most 200 ms, so `interrompre` is polled about five times a second. Reaching
  // the deadline or being interrupted stops the child.
  while (!session->attendreLaFin(std::min(echeance, std::chrono::steady_clock::now() + 200ms))) {
    if (std::chrono::steady_clock::now() >= echeance || (interrompre && interrompre())) {
      session->arreter();
      break;
    }
  }
  // Gives the reader threads up to 5 s to deliver the last lines before the text is read.
  session->attendreLesSorties(std::chrono::steady_clock::now() + 5s);
  const std::optional<int> statut = session->statut();
  Resultat resultat;
  // The status is set only for a normal exit; a child killed by a signal leaves it empty. For
  // example, an exit code of 77 equals `statutImpossible`.
  if (statut && WIFEXITED(*statut)) resultat.statut = WEXITSTATUS(*statut);
  resultat.sortie = lignes->texte();
  return resultat;
}

// A second call gives nothing. The steps run in order: first the application is stopped, then
// anything still running from the bundle path is stopped within 2 s (each such process is
// reported), and finally the container is given back and its problems are added.
std::vector<std::string> SeanceDeGestionnaire::terminer() {
  if (terminee_) return {};
  terminee_ = true;
  std::vector<std::string> restes;
  if (processusDeLApplication_) processusDeLApplication_->arreter();
  if (!application_.empty()) {
    // The file manager has quit: the extension it ran has ended with it, and the driver has
    // stopped the application it started again: nothing runs from the
    // bundle any more.
    for (const auto& [pid, statut] : demo::arreterLesProcessusLancesDepuis(application_, 2s)) {
      restes.push_back("processus " + std::to_string(pid) + " encore lancé depuis " + application_);
    }
  }
  if (reservation_) {
    for (std::string& probleme : reservation_->rendre()) restes.push_back(std::move(probleme));
  }
  return restes;
}

}  // namespace mirune::hote
