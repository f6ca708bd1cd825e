/*
 * Decides the badge of a file under one of the synced roots and tells a listener when badges may
 * have changed. pastille walks from the root to the item with lstat, caching each folder's reality
 * and pause state in a Dossiers map shared across one batch, then ranks conflict, pause, recent
 * write, waiting suffix and up to date. ecriture, disparition and changement update recents_ under
 * verrou_ and ask for one grouped publication. publier runs that publication on file_ after
 * reglages_.regroupement, bumping generation_ and calling surGeneration_. expirer, also run on
 * file_, drops writes whose en-cours time has passed and schedules itself again for the earliest
 * end left.
 */
#include "app/etats.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace mirune {
namespace {

using Horloge = std::chrono::steady_clock;

bool existe(const std::string& chemin) {
  struct stat etat {};
  // lstat does not follow a symbolic link, so a link, even a broken one, counts as present.
  return ::lstat(chemin.c_str(), &etat) == 0;
}

bool estUnVraiDossier(const std::string& chemin) {
  struct stat etat {};
  // A symbolic link to a folder is not a real folder here, which keeps the synced tree from being
  // entered through links.
  return ::lstat(chemin.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode);
}

// Whether `chemin` is `racine` or lies under it, byte for byte.
bool sous(std::string_view chemin, std::string_view racine) {
  // The test on the next byte keeps sibling names apart: with racine "/r/a", "/r/a/x" is under it
  // but "/r/ab" is not.
  return chemin == racine || (chemin.size() > racine.size() && chemin.starts_with(racine) &&
                              chemin[racine.size()] == '/');
}

}  // namespace

EtatsDesFichiers::EtatsDesFichiers(Racines racines, Reglages reglages, SurGeneration surGeneration)
    : racines_(std::move(racines)),
      reglages_(reglages),
      surGeneration_(std::move(surGeneration)),
      file_(std::make_unique<File>("cloud.mirune.bureau.etats")) {}

EtatsDesFichiers::~EtatsDesFichiers() {
  // Waits for a running task; pending ones are dropped unrun.
  file_.reset();
}

std::uint64_t EtatsDesFichiers::generation() const {
  VerrouTenu tenu(verrou_);
  return generation_;
}

std::optional<std::string> EtatsDesFichiers::racineDe(std::string_view chemin) const {
  const std::optional<std::string> canonique = Racines::canonique(chemin);
  if (!canonique) return std::nullopt;
  std::optional<std::string> racine = racines_.racine(*canonique);
  // Roots match canonically equivalent spellings; the file system names bytes.
  if (!racine || !sous(*canonique, *racine)) return std::nullopt;
  return racine;
}

std::string EtatsDesFichiers::pastille(std::string_view demande) const {
  Dossiers vus;
  return pastille(demande, vus);
}

std::vector<std::string> EtatsDesFichiers::pastilles(std::span<const std::string> chemins) const {
  Dossiers vus;
  std::vector<std::string> pastilles;
  pastilles.reserve(chemins.size());
  for (const std::string& chemin : chemins) pastilles.push_back(pastille(chemin, vus));
  return pastilles;
}

// Every folder from the root down to the item's parent must be a real folder: the synced
// tree does not go through symbolic links. Any of them may pause its subtree.
EtatsDesFichiers::Dossier EtatsDesFichiers::dossier(const std::string& chemin,
                                                    std::string_view racine, Dossiers& vus) const {
  // Folders already settled in this batch are reused, so many siblings cost one lstat per parent
  // folder.
  if (const auto vu = vus.find(chemin); vu != vus.end()) return vu->second;
  Dossier parent{true, false};
  // The recursion stops at the root itself, whose parent is taken as real and not paused; each
  // level above the item is settled before the item.
  if (chemin.size() > racine.size()) {
    parent = dossier(chemin.substr(0, chemin.rfind('/')), racine, vus);
  }
  Dossier lui;
  // A folder that is not real, or that lies under one that is not, keeps the default Dossier, and
  // every item below it then gets no badge.
  if (parent.vrai && estUnVraiDossier(chemin)) {
    lui = {true, parent.enPause || existe(chemin + "/" + std::string(fichierPause))};
  }
  vus.emplace(chemin, lui);
  return lui;
}

std::string EtatsDesFichiers::pastille(std::string_view demande, Dossiers& vus) const {
  const std::optional<std::string> racine = racineDe(demande);
  // An empty string means no badge: the path is outside every root, missing, or under a folder
  // that is a link or not a folder.
  if (!racine) return "";
  const std::string chemin = *Racines::canonique(demande);
  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0) return "";

  bool enPause = false;
  // The root itself has no parent to check.
  if (chemin.size() > racine->size()) {
    const Dossier parent = dossier(chemin.substr(0, chemin.rfind('/')), *racine, vus);
    if (!parent.vrai) return "";
    enPause = parent.enPause;
  }
  if (S_ISDIR(etat.st_mode)) {
    // A folder pauses itself too; what is found is kept for the items inside it.
    const auto [vu, nouveau] = vus.try_emplace(chemin);
    if (nouveau) {
      vu->second = {true, enPause || existe(chemin + "/" + std::string(fichierPause))};
    }
    enPause = vu->second.enPause;
  }

  // Only the last name is matched against the markers. A conflict ranks above a pause, a pause
  // above a recent write, and a recent write above the waiting suffix.
  const std::string_view nom = std::string_view(chemin).substr(chemin.rfind('/') + 1);
  if (nom.find(marqueConflit) != std::string_view::npos) return "a-vous";
  if (enPause || nom.ends_with(suffixePause)) return "arretee";
  if (enCours(chemin, Horloge::now())) return "en-cours";
  if (nom.ends_with(suffixeAttente)) return "en-attente";
  return "a-jour";
}

bool EtatsDesFichiers::enCours(const std::string& chemin, Horloge::time_point maintenant) const {
  VerrouTenu tenu(verrou_);
  const auto lui = recents_.find(chemin);
  // Entries stay in recents_ until expirer removes them, so an end at or before now no longer
  // counts.
  if (lui != recents_.end() && lui->second > maintenant) return true;
  // Anything written under it, for a folder.
  const std::string prefixe = chemin + "/";
  // recents_ is ordered, so every path beginning with the prefix sits together from lower_bound
  // on: for "/r/d" the scan covers "/r/d/x" and stops at the first key without "/r/d/".
  for (auto it = recents_.lower_bound(prefixe);
       it != recents_.end() && it->first.starts_with(prefixe); ++it) {
    if (it->second > maintenant) return true;
  }
  return false;
}

void EtatsDesFichiers::ecriture(std::string chemin) {
  const Horloge::time_point maintenant = Horloge::now();
  bool nouvelle = false;
  bool expirationAPrevoir = false;
  {
    VerrouTenu tenu(verrou_);
    auto [it, inseree] = recents_.try_emplace(std::move(chemin), maintenant + reglages_.enCours);
    // Already "en-cours": only its end moves.
    nouvelle = inseree || it->second <= maintenant;
    it->second = maintenant + reglages_.enCours;
    // expirationPrevue_ keeps at most one expirer task pending. expirer clears it when recents_ is
    // left empty, so the next write schedules a new one.
    if (!expirationPrevue_) expirationAPrevoir = expirationPrevue_ = true;
    // A generation is asked for only when the path becomes en-cours: with enCours of 2 s, writes
    // at 0 s and 1 s give one request, and the second only moves the end to 3 s.
    if (nouvelle) nouvelle = demanderGeneration();
  }
  // Every end comes `enCours` after its write, so none is due before this one.
  if (expirationAPrevoir) file_->asyncApres(reglages_.enCours, [this] { expirer(); });
  if (nouvelle) planifierGeneration();
}

void EtatsDesFichiers::disparition(const std::string& chemin) {
  bool aPlanifier = false;
  {
    VerrouTenu tenu(verrou_);
    // The path and everything under it stop being en-cours at once. A generation is asked for even
    // when nothing was recorded, since the item's own badge changes.
    recents_.erase(chemin);
    const std::string prefixe = chemin + "/";
    auto it = recents_.lower_bound(prefixe);
    while (it != recents_.end() && it->first.starts_with(prefixe)) it = recents_.erase(it);
    aPlanifier = demanderGeneration();
  }
  if (aPlanifier) planifierGeneration();
}

void EtatsDesFichiers::changement() {
  bool aPlanifier = false;
  {
    VerrouTenu tenu(verrou_);
    aPlanifier = demanderGeneration();
  }
  if (aPlanifier) planifierGeneration();
}

// Called with verrou_ held. It returns true only for the first request since the last publication,
// so a burst of changes within regroupement yields one publication.
bool EtatsDesFichiers::demanderGeneration() {
  if (generationPrevue_) return false;
  generationPrevue_ = true;
  return true;
}

void EtatsDesFichiers::planifierGeneration() {
  file_->asyncApres(reglages_.regroupement, [this] { publier(); });
}

void EtatsDesFichiers::publier() {
  std::uint64_t generation = 0;
  {
    VerrouTenu tenu(verrou_);
    // The flag is cleared before the increment, inside the same lock, so a change arriving during
    // the callback schedules a fresh publication instead of being lost.
    generationPrevue_ = false;
    generation = ++generation_;
  }
  // The listener is called outside the lock, with the number just made.
  if (surGeneration_) surGeneration_(generation);
}

void EtatsDesFichiers::expirer() {
  const Horloge::time_point maintenant = Horloge::now();
  std::optional<Horloge::time_point> prochaine;
  bool aPlanifier = false;
  {
    VerrouTenu tenu(verrou_);
    bool finies = false;
    for (auto it = recents_.begin(); it != recents_.end();) {
      // With enCours of 2 s, writes to A at 0 s and to B at 1.5 s: the task at 2 s erases A, finds
      // B's end at 3.5 s and schedules itself 1.5 s later.
      if (it->second <= maintenant) {
        it = recents_.erase(it);
        finies = true;
      } else {
        if (!prochaine || it->second < *prochaine) prochaine = it->second;
        ++it;
      }
    }
    expirationPrevue_ = prochaine.has_value();
    // Only erasures change badges, so a pass that finds nothing due asks for no publication.
    if (finies) aPlanifier = demanderGeneration();
  }
  if (prochaine) file_->asyncApres(*prochaine - maintenant, [this] { expirer(); });
  if (aPlanifier) planifierGeneration();
}

}  // namespace mirune
