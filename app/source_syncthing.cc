/*
 * Runs a reading thread that follows a Syncthing instance over its REST API and feeds an
 * IndexSyncthing with one picture per folder, plus a queue that carries scan and share-link
 * gestures. The thread reads the access file, reads everything (status, configuration, each
 * folder), then long-polls events from the last id and applies each to the folder it names,
 * reading folders again when needed. Folder state lives in `dossiers_`, which only the reading
 * thread touches; `verrou_` guards only the stop flag and the access copy that gestures use. The
 * destructor sets the stop flag, then interrupts both HTTP clients before joining.
 */
#include "app/source_syncthing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "app/application.h"
#include "platform/base/descripteur.h"
#include "platform/base/fil.h"
#include "tracking/racines.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using Methode = ClientHttp::Methode;

// Page size for the paged endpoints; a page holding fewer names ends the paging, so 25000 names
// take pages 1, 2 and 3, and exactly 10000 take a second, empty, page.
constexpr std::size_t kParPage = 10000;

// Puts a path between French quotation marks for the sentences shown to the user.
std::string entreGuillemets(std::string_view texte) { return "« " + std::string(texte) + " »"; }

// The "folder=" text matters: `demander` turns a 404 into `absent` only for paths that contain it.
std::string dossierParametre(const std::string& id) { return "folder=" + ClientHttp::echapper(id); }

// Replaces the previous contents whole rather than merging, so names missing from the latest
// answer drop out.
void remplacer(Noms& noms, std::vector<std::string> nouveaux) {
  noms = Noms(std::make_move_iterator(nouveaux.begin()), std::make_move_iterator(nouveaux.end()));
}

// A page reader for the paged lists of names: adds each page's names to `noms` and says
// how many the page held, or nothing when the page cannot be read.
auto ajouterLesNoms(std::optional<std::vector<std::string>> (*lire)(std::string_view),
                    std::vector<std::string>& noms) {
  // `noms` is captured by reference: the vector must outlive the `lirePages` call that uses this
  // reader, as it does in `relireDossier`.
  return [lire, &noms](std::string_view json) {
    auto page = lire(json);
    if (!page) return std::optional<std::size_t>();
    const std::size_t nombre = page->size();
    std::move(page->begin(), page->end(), std::back_inserter(noms));
    // The page's own count, not the running total, since `lirePages` compares it with `kParPage`
    // to decide whether to ask for another page.
    return std::optional<std::size_t>(nombre);
  };
}

// Copies whose original name cannot be derived are left out of the result.
Noms originaux(const Noms& conflits) {
  Noms noms;
  for (const std::string& copie : conflits) {
    if (auto original = originalDuConflit(copie)) noms.insert(std::move(*original));
  }
  return noms;
}

// Writes `texte` whole to a new private file beside `chemin`, then renames it over.
bool ecrireEnEntier(const std::string& chemin, const std::string& texte) {
  // mkostemp replaces the X's in `modele` in place, so `modele` then holds the temporary file's
  // real name for unlink and rename.
  std::string modele = chemin + ".XXXXXX";
  const Descripteur fd(::mkostemp(modele.data(), O_CLOEXEC));
  if (!fd.valide()) return false;
  std::string_view reste = texte;
  while (!reste.empty()) {
    const ssize_t ecrits = ::write(fd.get(), reste.data(), reste.size());
    // A write interrupted by a signal is retried without counting.
    if (ecrits < 0 && errno == EINTR) continue;
    // Zero or an error: the temporary file is removed and the target is left as it was.
    if (ecrits <= 0) {
      ::unlink(modele.c_str());
      return false;
    }
    // Short writes are handled by advancing past what was written and writing the rest.
    reste.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  // The rename replaces the target in one step, so a reader sees either the old file or the whole
  // new one.
  if (::rename(modele.c_str(), chemin.c_str()) != 0) {
    ::unlink(modele.c_str());
    return false;
  }
  return true;
}

}  // namespace

SourceSyncthing::SourceSyncthing(Reglages reglages, IndexSyncthing& index, Phrase surProbleme,
                                 Phrase surRetour, Phrase annonce)
    : reglages_(std::move(reglages)),
      index_(index),
      surProbleme_(std::move(surProbleme)),
      surRetour_(std::move(surRetour)),
      annonce_(std::move(annonce)),
      clientDesGestes_(std::make_unique<ClientHttp>()),
      gestes_(std::make_unique<File>("cloud.mirune.bureau.syncthing.gestes")) {
  // The thread starts in the body, after every member is initialized, since `boucle` uses them
  // all.
  fil_ = std::thread([this] { boucle(); });
}

// Order matters: the flag is set under the lock, then sleepers in `attendre` are woken, then both
// clients are interrupted so a pending request returns (as `arret` through `demander`), and only
// then is the thread joined.
SourceSyncthing::~SourceSyncthing() {
  {
    VerrouTenu tenu(verrou_);
    arret_ = true;
  }
  reveil_.reveillerTous();
  client_.interrompre();
  clientDesGestes_->interrompre();
  fil_.join();
  gestes_.reset();
}

// Loops because a wake-up may come before the deadline without a stop; a zero duration returns at
// once with whether a stop was asked.
bool SourceSyncthing::attendre(std::chrono::milliseconds duree) {
  const auto echeance = std::chrono::steady_clock::now() + duree;
  VerrouTenu tenu(verrou_);
  while (!arret_ && std::chrono::steady_clock::now() < echeance) {
    reveil_.attendreJusqua(verrou_, echeance);
  }
  return !arret_;
}

void SourceSyncthing::boucle() {
  nommerLeFilCourant("cloud.mirune.bureau.syncthing.lecture");
  for (;;) {
    // Each attempt starts from the access file again, so a changed address or key is taken on the
    // next try.
    const Resultat resultat = suivre();
    if (resultat.issue == Issue::arret) return;
    // Waits `reessai` between attempts; a stop during the wait ends the thread.
    if (!attendre(reglages_.reessai)) return;
  }
}

void SourceSyncthing::injoignable(const std::string& phrase) {
  {
    VerrouTenu tenu(verrou_);
    // Gestures see no access from now on, so `envoyer` reports that Syncthing is not joined.
    accesDesGestes_.reset();
  }
  // The empty picture is proposed at the very first failure (nothing joined, no sentence yet) or
  // after a session that was joined, not again at each retry.
  if (joint_ || dernierProbleme_.empty()) index_.proposer(ImageSyncthing{});
  joint_ = false;
  // The same sentence is reported once; a different cause is reported again.
  if (phrase != dernierProbleme_) {
    dernierProbleme_ = phrase;
    surProbleme_(phrase + " ; pas de pastilles en attendant, Mirune réessaie toutes les " +
                 std::to_string(reglages_.reessai.count()) + " ms");
  }
}

SourceSyncthing::Resultat SourceSyncthing::suivre() {
  std::variant<AccesSyncthing, Refus> lu = lireFichierDeSyncthing(reglages_.configuration);
  if (const Refus* refus = std::get_if<Refus>(&lu)) {
    injoignable(refus->phrase);
    return {Issue::inattendue};
  }
  // Kept for the whole session; `demander` uses it for every request.
  acces_ = std::move(std::get<AccesSyncthing>(lu));

  Resultat resultat = relireTout();
  while (resultat.issue == Issue::ok) {
    // Runs once per session, at the first successful full reading: announces the return and hands
    // the access to gestures.
    if (!joint_) {
      joint_ = true;
      dernierProbleme_.clear();
      {
        VerrouTenu tenu(verrou_);
        accesDesGestes_ = acces_;
      }
      surRetour_("Syncthing joint à " + acces_.base + " : " + std::to_string(dossiers_.size()) +
                 " dossier(s) synchronisé(s)");
    }
    // The HTTP timeout outlasts the server's own wait: with 30 s of waiting the request may take
    // 45 s before it counts as failed.
    resultat = demander(Methode::get,
                        "/rest/events?since=" + std::to_string(depuis_) +
                            "&timeout=" + std::to_string(reglages_.attenteDesEvenements.count()),
                        reglages_.attenteDesEvenements + 15s);
    if (resultat.issue != Issue::ok) break;
    const auto evenements = lireEvenements(resultat.corps);
    if (!evenements) {
      resultat.issue = Issue::inattendue;
      break;
    }
    if (evenements->empty()) {
      // Nothing for a while: a Syncthing restarted meanwhile starts its ids again.
      std::uint64_t dernier = 0;
      resultat = dernierEvenement(dernier);
      // An id lower than the last one applied means the ids started again: everything is read
      // again.
      if (resultat.issue == Issue::ok && dernier < depuis_) resultat = relireTout();
      continue;
    }
    // Events must follow without gap: with `depuis_` at 41, a first event of 43 means 42 was lost.
    if (evenements->front().id != depuis_ + 1) {
      // Events were lost (or Syncthing restarted): what they said must be read again.
      resultat = relireTout();
      continue;
    }
    bool configuration = false;
    std::set<std::string> aRelire;
    for (const EvenementSyncthing& evenement : *evenements) {
      appliquer(evenement, configuration, aRelire);
      // Advanced per event so that the next poll starts right after the last one applied.
      depuis_ = evenement.id;
    }
    if (configuration) {
      // A configuration reading reads every folder again, so the folders gathered for reading are
      // dropped.
      resultat = relireConfiguration();
      aRelire.clear();
    } else if (!aRelire.empty()) {
      // Gathers the events of a burst into one reading.
      if (!attendre(reglages_.relectureMin)) return {Issue::arret};
      for (const std::string& id : aRelire) {
        const auto trouve = dossiers_.find(id);
        if (trouve == dossiers_.end()) continue;
        // No browse here: between full readings, conflict copies are kept up to date by
        // `verifierConflit` from events.
        resultat = relireDossier(trouve->second, false);
        // The folder is gone or paused: the configuration is read again instead of the remaining
        // folders.
        if (resultat.issue == Issue::absent) {
          resultat = relireConfiguration();
          break;
        }
        if (resultat.issue != Issue::ok) break;
      }
    }
    // Proposed after each batch, also when a reading just failed; the loop then ends on the failed
    // issue.
    proposer();
  }
  // A stop ends the session without a sentence or an empty picture.
  if (resultat.issue == Issue::arret) return resultat;

  switch (resultat.issue) {
    case Issue::injoignable:
      injoignable("Syncthing ne répond pas à " + acces_.base + " (configuration " +
                  entreGuillemets(acces_.fichier) +
                  ") : lancez-le (« systemctl --user start syncthing », ou « syncthing »), ou "
                  "nommez la configuration de l'instance qui tourne avec --syncthing");
      break;
    case Issue::refusee:
      injoignable("Syncthing refuse la clé d'API lue dans " + entreGuillemets(acces_.fichier) +
                  " : ce n'est pas celle de l'instance qui répond à " + acces_.base +
                  " ; nommez la bonne configuration avec --syncthing (la clé est relue à "
                  "chaque essai)");
      break;
    default:
      injoignable("Syncthing a répondu à " + acces_.base + resultat.chemin +
                  " de façon inattendue (statut " + std::to_string(resultat.statut) + ")");
      break;
  }
  return resultat;
}

SourceSyncthing::Resultat SourceSyncthing::demander(Methode methode, const std::string& chemin,
                                                    std::chrono::milliseconds delai) {
  // Every request goes through here, so the mapping of failures to issues is the same for all
  // endpoints.
  auto reponse = client_.executer(methode, acces_, chemin, delai);
  if (const auto* echec = std::get_if<ClientHttp::Echec>(&reponse)) {
    // An interruption comes from the destructor, so it means stop, not failure.
    if (*echec == ClientHttp::Echec::interrompu) return {Issue::arret};
    return {*echec == ClientHttp::Echec::injoignable ? Issue::injoignable : Issue::inattendue};
  }
  auto& lue = std::get<ClientHttp::Reponse>(reponse);
  Resultat resultat{Issue::ok, lue.statut};
  // The query is dropped for sentences: "/rest/db/status?folder=x" becomes "/rest/db/status".
  resultat.chemin = chemin.substr(0, chemin.find('?'));
  if (lue.statut == 401 || lue.statut == 403) {
    resultat.issue = Issue::refusee;
  } else if (lue.statut == 404 && chemin.find("folder=") != std::string::npos) {
    // A folder it no longer serves: paused or removed since its configuration was read.
    resultat.issue = Issue::absent;
  } else if (lue.statut != 200) {
    resultat.issue = Issue::inattendue;
  } else {
    // The body is kept only for a 200; every other status leaves it empty.
    resultat.corps = std::move(lue.corps);
  }
  return resultat;
}

// On failure `id` is left unchanged; on success it is the last id in the answer, or 0 when the
// answer holds no event.
SourceSyncthing::Resultat SourceSyncthing::dernierEvenement(std::uint64_t& id) {
  Resultat resultat = demander(Methode::get, "/rest/events?since=0&limit=1&timeout=1");
  if (resultat.issue != Issue::ok) return resultat;
  const auto evenements = lireEvenements(resultat.corps);
  if (!evenements) return {Issue::inattendue, resultat.statut, {}, resultat.chemin};
  id = evenements->empty() ? 0 : evenements->back().id;
  return resultat;
}

SourceSyncthing::Resultat SourceSyncthing::relireTout() {
  // The last id first: what happens while the rest is read comes as events afterwards.
  Resultat resultat = dernierEvenement(depuis_);
  if (resultat.issue != Issue::ok) return resultat;
  resultat = demander(Methode::get, "/rest/system/status");
  if (resultat.issue != Issue::ok) return resultat;
  const auto appareil = lireMonIdentifiant(resultat.corps);
  if (!appareil) return {Issue::inattendue, resultat.statut, {}, resultat.chemin};
  appareil_ = *appareil;
  // Cleared so that every folder is read as new, conflict copies included.
  dossiers_.clear();
  resultat = relireConfiguration();
  // Proposed here so that a full reading is shown even before the first event arrives.
  if (resultat.issue == Issue::ok) proposer();
  return resultat;
}

std::string SourceSyncthing::cheminDuDossier(const std::string& configure) const {
  std::string chemin = configure;
  // With `maison` at "/home/u", "~/Sync" becomes "/home/u/Sync"; a path still relative afterwards
  // gives an empty string, and the folder is skipped.
  if (chemin == "~" || chemin.starts_with("~/")) chemin = reglages_.maison + chemin.substr(1);
  if (!chemin.starts_with("/")) return {};
  // The file manager shows real paths: a folder reached through a link is given by its own.
  if (char* reel = ::realpath(chemin.c_str(), nullptr)) {
    // When realpath fails, for example on a missing folder, the path as configured is kept.
    chemin = reel;
    ::free(reel);
  }
  return Racines::canonique(chemin).value_or(std::string());
}

SourceSyncthing::Resultat SourceSyncthing::relireConfiguration() {
  Resultat resultat = demander(Methode::get, "/rest/config");
  if (resultat.issue != Issue::ok) return resultat;
  const auto configuration = lireConfigurationRest(resultat.corps);
  if (!configuration) return {Issue::inattendue, resultat.statut, {}, resultat.chemin};
  const std::set<std::string> enPause(configuration->appareilsEnPause.begin(),
                                      configuration->appareilsEnPause.end());
  std::map<std::string, Dossier> dossiers;
  // Rebuilt in the configuration's order, which `proposer` follows.
  ordre_.clear();
  for (const DossierConfigure& configure : configuration->dossiers) {
    const std::string chemin = cheminDuDossier(configure.chemin);
    if (chemin.empty()) continue;
    const auto ancien = dossiers_.find(configure.id);
    // A folder whose path changed is read as new, with none of its former state.
    const bool nouveau = ancien == dossiers_.end() || ancien->second.index.chemin != chemin;
    Dossier dossier = nouveau ? Dossier{} : std::move(ancien->second);
    dossier.image.reset();
    dossier.index.id = configure.id;
    dossier.index.label = configure.label;
    dossier.appareils = configure.appareils;
    dossier.index.chemin = chemin;
    bool autres = false;
    bool tousEnPause = true;
    for (const std::string& appareil : configure.appareils) {
      if (appareil == appareil_) continue;
      autres = true;
      tousEnPause = tousEnPause && enPause.contains(appareil);
    }
    // Stopped when the folder itself is paused or every other device it is shared with is paused;
    // a folder shared with no other device is not stopped on that second ground.
    dossier.index.arrete = configure.enPause || (autres && tousEnPause);
    // Everything of a folder is read again: a configuration change may be a resumed folder,
    // a device added or removed.
    Resultat lu = relireDossier(dossier, nouveau || dossier.index.arrete);
    if (lu.issue == Issue::absent) {
      // Changed again meanwhile: its event follows, and with it another reading.
      dossier.index.etat.clear();
    } else if (lu.issue != Issue::ok) {
      return lu;
    }
    // Folders whose path was rejected above never reach `ordre_` or the new map.
    ordre_.push_back(configure.id);
    dossiers.emplace(configure.id, std::move(dossier));
  }
  // Folders no longer configured drop out with the old map.
  dossiers_ = std::move(dossiers);
  // The /rest/config result, which is ok at this point.
  return resultat;
}

SourceSyncthing::Resultat SourceSyncthing::lirePages(
    const std::string& chemin,
    const std::function<std::optional<std::size_t>(std::string_view)>& page) {
  // Pages are numbered from 1; any failure or unreadable page ends the reading with that issue.
  for (std::size_t numero = 1;; ++numero) {
    Resultat resultat = demander(Methode::get, chemin + "&page=" + std::to_string(numero) +
                                                   "&perpage=" + std::to_string(kParPage));
    if (resultat.issue != Issue::ok) return resultat;
    const std::optional<std::size_t> nombre = page(resultat.corps);
    if (!nombre) return {Issue::inattendue, resultat.statut, {}, resultat.chemin};
    if (*nombre < kParPage) return resultat;
  }
}

// Fields are replaced step by step; a failed step returns with the earlier fields already replaced
// and the later ones as they were.
SourceSyncthing::Resultat SourceSyncthing::relireDossier(Dossier& dossier, bool conflits) {
  DossierIndexe& index = dossier.index;
  const std::string parametre = dossierParametre(index.id);
  // Reset first so that `proposer` pictures the folder again whatever this reading changes.
  dossier.image.reset();
  if (index.arrete) {
    // A paused folder answers nothing of its contents; it shows "arretee" whole.
    index.etat = "paused";
    index.enAttente.clear();
    index.nonRecus.clear();
    index.echecs.clear();
    dossier.progres.clear();
    dossier.demarres.clear();
    index.enCours.clear();
    return {Issue::ok};
  }

  Resultat resultat = demander(Methode::get, "/rest/db/status?" + parametre);
  if (resultat.issue != Issue::ok) return resultat;
  const auto etat = lireEtatDuDossier(resultat.corps);
  if (!etat) return {Issue::inattendue, resultat.statut, {}, resultat.chemin};
  index.etat = *etat;

  std::vector<std::string> progres;
  std::vector<std::string> attendus;
  resultat = lirePages("/rest/db/need?" + parametre, [&](std::string_view json) {
    auto besoins = lireBesoins(json);
    if (!besoins) return std::optional<std::size_t>();
    std::move(besoins->enCours.begin(), besoins->enCours.end(), std::back_inserter(progres));
    std::move(besoins->enAttente.begin(), besoins->enAttente.end(), std::back_inserter(attendus));
    // The page's item count drives the paging, while its names go to the two lists.
    return std::optional<std::size_t>(besoins->nombre);
  });
  if (resultat.issue != Issue::ok) return resultat;
  remplacer(dossier.progres, std::move(progres));
  remplacer(index.enAttente, std::move(attendus));

  // What every other device still needs from this one: changes not yet acknowledged.
  std::vector<std::string> nonRecus;
  // One paged query per other device, all their names gathered in one list.
  for (const std::string& appareil : dossier.appareils) {
    if (appareil == appareil_) continue;
    resultat =
        lirePages("/rest/db/remoteneed?" + parametre + "&device=" + ClientHttp::echapper(appareil),
                  ajouterLesNoms(&lireNomsDistants, nonRecus));
    if (resultat.issue != Issue::ok) return resultat;
  }
  remplacer(index.nonRecus, std::move(nonRecus));

  std::vector<std::string> echecs;
  resultat = lirePages("/rest/folder/errors?" + parametre, ajouterLesNoms(&lireErreurs, echecs));
  if (resultat.issue != Issue::ok) return resultat;
  remplacer(index.echecs, std::move(echecs));

  if (conflits) {
    resultat = demander(Methode::get, "/rest/db/browse?" + parametre);
    if (resultat.issue != Issue::ok) return resultat;
    // Walks the whole tree, which is why it runs only when asked.
    auto copies = lireArbre(resultat.corps, &estUneCopieDeConflit);
    if (!copies) return {Issue::inattendue, resultat.statut, {}, resultat.chemin};
    remplacer(index.conflits, std::move(*copies));
    index.originaux = originaux(index.conflits);
  }

  // Items in progress are the needs reported in progress plus items started by events and not yet
  // finished.
  index.enCours = dossier.progres;
  index.enCours.insert(dossier.demarres.begin(), dossier.demarres.end());
  return {Issue::ok};
}

void SourceSyncthing::verifierConflit(Dossier& dossier, const std::string& nom) {
  if (!estUneCopieDeConflit(nom)) return;
  // Syncthing's events name the item, not whether it is there now: the disk tells.
  struct stat etat {};
  // lstat, so that a link is judged by itself, not by what it points to.
  const bool present = ::lstat((dossier.index.chemin + "/" + nom).c_str(), &etat) == 0;
  const bool connu = dossier.index.conflits.contains(nom);
  // Nothing changes, and the picture is kept, when the disk agrees with what is known.
  if (present == connu) return;
  if (present) {
    dossier.index.conflits.insert(nom);
  } else {
    dossier.index.conflits.erase(nom);
  }
  // The originals are derived again from the whole set of copies, not adjusted by one name.
  dossier.index.originaux = originaux(dossier.index.conflits);
  dossier.image.reset();
}

void SourceSyncthing::appliquer(const EvenementSyncthing& evenement, bool& configuration,
                                std::set<std::string>& aRelire) {
  const std::string& type = evenement.type;
  // Each of these can change folders, paths or devices: the configuration is read again once for
  // the whole batch.
  if (type == "ConfigSaved" || type == "FolderPaused" || type == "FolderResumed" ||
      type == "DevicePaused" || type == "DeviceResumed" || type == "FolderRejected" ||
      type == "DeviceRejected") {
    configuration = true;
    return;
  }
  if (type == "DeviceConnected" || type == "DeviceDisconnected") {
    // A device coming or going changes what it still needs from every folder.
    for (const auto& [id, dossier] : dossiers_) aRelire.insert(id);
    return;
  }
  const auto trouve = dossiers_.find(evenement.dossier);
  // Events of folders not read, such as skipped ones, are ignored.
  if (trouve == dossiers_.end()) return;
  Dossier& dossier = trouve->second;
  if (type == "ItemStarted") {
    dossier.demarres.insert(evenement.element);
    dossier.index.enCours.insert(evenement.element);
    dossier.image.reset();
  } else if (type == "ItemFinished") {
    dossier.demarres.erase(evenement.element);
    // An item the need list still reports in progress stays in progress.
    if (!dossier.progres.contains(evenement.element)) {
      dossier.index.enCours.erase(evenement.element);
    }
    if (evenement.erreur) dossier.index.echecs.insert(evenement.element);
    dossier.index.enAttente.erase(evenement.element);
    verifierConflit(dossier, evenement.element);
    dossier.image.reset();
    aRelire.insert(evenement.dossier);
  } else if (type == "StateChanged") {
    dossier.index.etat = evenement.versEtat;
    dossier.image.reset();
    aRelire.insert(evenement.dossier);
  } else if (type == "LocalIndexUpdated") {
    for (const std::string& nom : evenement.noms) verifierConflit(dossier, nom);
    aRelire.insert(evenement.dossier);
  } else if (type == "RemoteIndexUpdated" || type == "FolderCompletion" || type == "FolderErrors" ||
             type == "FolderSummary" || type == "FolderScanProgress") {
    // Scan progress changes nothing that is read, so it triggers no reading.
    if (type != "FolderScanProgress") aRelire.insert(evenement.dossier);
  }
}

// Unchanged folders reuse their shared picture; only folders whose picture was reset are copied
// again.
void SourceSyncthing::proposer() {
  ImageSyncthing image;
  image.joignable = true;
  image.appareil = appareil_;
  for (const std::string& id : ordre_) {
    Dossier& dossier = dossiers_.at(id);
    if (!dossier.image) dossier.image = std::make_shared<const DossierIndexe>(dossier.index);
    image.dossiers.push_back(dossier.image);
  }
  index_.proposer(std::move(image));
}

std::shared_ptr<const ImageSyncthing> SourceSyncthing::imagePourLesGestes(
    std::optional<AccesSyncthing>& acces) {
  {
    VerrouTenu tenu(verrou_);
    // A copy taken under the lock: the gesture then uses it without holding the lock.
    acces = accesDesGestes_;
  }
  // The index's published picture, which may lag behind the reading thread.
  return index_.image();
}

void SourceSyncthing::envoyer(std::vector<std::string> chemins) {
  gestes_->async([this, chemins = std::move(chemins)] {
    std::optional<AccesSyncthing> acces;
    // Runs on the gestures' queue, in the order the gestures came.
    const auto image = imagePourLesGestes(acces);
    // One scan per folder, with every item of it as a "sub".
    std::map<const DossierIndexe*, std::vector<std::string>> parDossier;
    for (const std::string& chemin : chemins) {
      const auto trouve = IndexSyncthing::trouver(*image, chemin);
      if (!trouve) {
        annonce_("envoi impossible hors des dossiers de Syncthing : " +
                 Application::affichable(chemin));
        continue;
      }
      // Items of the same folder are gathered so that each folder gets a single scan.
      parDossier[trouve->first].push_back(trouve->second);
    }
    for (const auto& [dossier, relatifs] : parDossier) {
      // Checked after grouping, so items outside every folder are still reported; one sentence
      // ends the gesture when not joined.
      if (!acces) {
        annonce_("envoi impossible : Syncthing n'est pas joint");
        return;
      }
      std::string requete = "/rest/db/scan?" + dossierParametre(dossier->id);
      std::string noms;
      for (const std::string& relatif : relatifs) {
        // An empty relative path is the folder itself: no "sub", so the whole folder is scanned,
        // and it is named "." in the sentence.
        if (!relatif.empty()) requete += "&sub=" + ClientHttp::echapper(relatif);
        noms += (noms.empty() ? "" : ", ") + (relatif.empty() ? std::string(".") : relatif);
      }
      const auto reponse =
          clientDesGestes_->executer(ClientHttp::Methode::post, *acces, requete, 120s);
      const auto* lue = std::get_if<ClientHttp::Reponse>(&reponse);
      // Only a 200 counts as done; a transport failure has no status to show.
      if (lue && lue->statut == 200) {
        annonce_("envoi à Syncthing, dossier " + dossier->id + " : " +
                 Application::affichable(noms));
      } else {
        annonce_("Syncthing n'a pas pu examiner " + Application::affichable(noms) + " du dossier " +
                 dossier->id +
                 (lue ? " (statut " + std::to_string(lue->statut) + ")" : std::string()));
      }
    }
  });
}

// For appareil "A", folder "abc" without label and relative "x/y": "Syncthing : appareil A,
// dossier abc, chemin /x/y".
std::string SourceSyncthing::texteDuLien(const std::string& appareil, const DossierIndexe& dossier,
                                         const std::string& relatif) {
  return "Syncthing : appareil " + appareil + ", dossier " + dossier.id +
         (dossier.label.empty() ? std::string() : " (" + dossier.label + ")") + ", chemin " +
         (relatif.empty() ? std::string("/") : "/" + relatif);
}

void SourceSyncthing::copierLeLien(std::vector<std::string> chemins) {
  gestes_->async([this, chemins = std::move(chemins)] {
    std::optional<AccesSyncthing> acces;
    const auto image = imagePourLesGestes(acces);
    std::vector<std::string> liens;
    for (const std::string& chemin : chemins) {
      const auto trouve = IndexSyncthing::trouver(*image, chemin);
      if (!trouve) {
        annonce_("pas de lien de partage hors des dossiers de Syncthing : " +
                 Application::affichable(chemin));
        continue;
      }
      liens.push_back(texteDuLien(image->appareil, *trouve->first, trouve->second));
    }
    // Nothing found: no file is written and only the per-item sentences were given.
    if (liens.empty()) return;
    // The file first, so that whoever reads the announcement finds it written.
    std::string texte;
    for (const std::string& lien : liens) texte += lien + "\n";
    const std::string fichier = reglages_.conteneur + "/lien-de-partage.txt";
    // A failed write is reported, and the links are still announced.
    if (!ecrireEnEntier(fichier, texte)) {
      annonce_("le lien de partage n'a pas pu être écrit dans " + entreGuillemets(fichier));
    }
    for (const std::string& lien : liens)
      annonce_("lien de partage : " + Application::affichable(lien));
  });
}

}  // namespace mirune
