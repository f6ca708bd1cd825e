/*
 * Provides the default do-nothing principal class, the lookup of the process-wide controller, and
 * the recording controller. defaultController returns whatever controleurDuProcessus currently
 * holds; that object is built with creerLeControleurDeProduction as its factory, which makes a
 * ControleurEnregistreur keeping 10,000 calls. Each controller method takes verrou_, updates the
 * Finder-side state, then hands an Appel to enregistrer, which numbers it, trims the deque to the
 * capacity and wakes waiters. attendre copies unseen calls under the lock and runs the predicate
 * outside it.
 */
#include "platform/hote/finder_sync.h"

#include <utility>

namespace mirune {
namespace {

// With 10,000 calls kept, the 10,001st call drops the oldest one and counts it in oublies_.
constexpr std::size_t capaciteDuProcessus = 10000;

std::shared_ptr<FIFinderSyncController> creerLeControleurDeProduction() {
  return std::make_shared<ControleurEnregistreur>(capaciteDuProcessus);
}

// Only the kind is set; numero stays 0 until enregistrer assigns it, and read calls leave every
// argument field empty.
Appel appelDe(Appel::Genre genre) {
  Appel appel;
  appel.genre = genre;
  return appel;
}

}  // namespace

// Defaults, so a principal class may override only the calls it needs.
void FIFinderSync::beginObservingDirectory(const std::string&) {}
void FIFinderSync::endObservingDirectory(const std::string&) {}
void FIFinderSync::requestBadgeIdentifier(const std::string&) {}
std::shared_ptr<NSMenu> FIFinderSync::menu(FIMenuKind) { return nullptr; }

std::shared_ptr<FIFinderSyncController> FIFinderSyncController::defaultController() {
  return controleurDuProcessus().actuel();
}

ObjetDuProcessus<FIFinderSyncController>& controleurDuProcessus() {
  // Allocated and never deleted, so it is not destroyed at exit and stays usable by code that runs
  // during static destruction.
  static auto& objet =
      *new ObjetDuProcessus<FIFinderSyncController>(&creerLeControleurDeProduction);
  return objet;
}

ControleurEnregistreur::ControleurEnregistreur(std::size_t capacite) : capacite_(capacite) {}

std::shared_ptr<ControleurEnregistreur> ControleurEnregistreur::duProcessus() {
  // The cast relies on the production object being the one made by creerLeControleurDeProduction,
  // a ControleurEnregistreur.
  return std::static_pointer_cast<ControleurEnregistreur>(controleurDuProcessus().production());
}

void ControleurEnregistreur::enregistrer(Appel appel) {
  // Numbers are given before the capacity check, so they keep rising even for forgotten calls:
  // with capacity 3 and five calls, the kept numbers are 3, 4 and 5, and oublies_ is 2.
  appel.numero = ++dernierNumero_;
  if (capacite_ == 0) {
    ++oublies_;
  } else {
    if (appels_.size() == capacite_) {
      appels_.pop_front();
      ++oublies_;
    }
    appels_.push_back(std::move(appel));
  }
  // Waiters in attendre compare dernierNumero_ with the last number they examined, so this wakeup
  // lets them pick up the new call.
  nouvelAppel_.reveillerTous();
}

std::set<std::string> ControleurEnregistreur::directoryURLs() {
  VerrouTenu tenu(verrou_);
  enregistrer(appelDe(Appel::Genre::directoryURLs));
  return dossiers_;
}

void ControleurEnregistreur::setDirectoryURLs(std::set<std::string> urls) {
  VerrouTenu tenu(verrou_);
  Appel appel = appelDe(Appel::Genre::setDirectoryURLs);
  // The set is copied into the record before being moved into dossiers_, which it replaces as a
  // whole.
  appel.dossiers = urls;
  dossiers_ = std::move(urls);
  enregistrer(std::move(appel));
}

void ControleurEnregistreur::setBadgeImage(const NSImage& image, std::string label,
                                           std::string identifiant) {
  // Copied outside the lock: the image may weigh a few hundred kilobytes.
  auto copie = std::make_shared<const NSImage>(image);
  VerrouTenu tenu(verrou_);
  // The map entry and the recorded call share one copy; a later image for the same identifier
  // replaces only the map entry.
  images_[identifiant] = ImageDePastille{label, copie};
  Appel appel = appelDe(Appel::Genre::setBadgeImage);
  appel.image = std::move(copie);
  appel.libelle = std::move(label);
  appel.identifiant = std::move(identifiant);
  enregistrer(std::move(appel));
}

void ControleurEnregistreur::setBadgeIdentifier(std::string identifiant, std::string url) {
  VerrouTenu tenu(verrou_);
  // Erasing a URL that has no badge changes nothing, and the call is recorded either way.
  if (identifiant.empty()) {
    pastilles_.erase(url);
  } else {
    pastilles_[url] = identifiant;
  }
  Appel appel = appelDe(Appel::Genre::setBadgeIdentifier);
  appel.identifiant = std::move(identifiant);
  appel.url = std::move(url);
  enregistrer(std::move(appel));
}

std::optional<std::vector<std::string>> ControleurEnregistreur::selectedItemURLs() {
  VerrouTenu tenu(verrou_);
  enregistrer(appelDe(Appel::Genre::selectedItemURLs));
  return selection_;
}

std::optional<std::string> ControleurEnregistreur::targetedURL() {
  VerrouTenu tenu(verrou_);
  enregistrer(appelDe(Appel::Genre::targetedURL));
  return cible_;
}

// Not recorded, so the host's setup never shows in appels().
void ControleurEnregistreur::poserSelection(std::optional<std::vector<std::string>> urls) {
  VerrouTenu tenu(verrou_);
  selection_ = std::move(urls);
}

void ControleurEnregistreur::poserCible(std::optional<std::string> url) {
  VerrouTenu tenu(verrou_);
  cible_ = std::move(url);
}

std::set<std::string> ControleurEnregistreur::dossiers() const {
  VerrouTenu tenu(verrou_);
  return dossiers_;
}

std::map<std::string, std::string> ControleurEnregistreur::pastilles() const {
  VerrouTenu tenu(verrou_);
  return pastilles_;
}

std::optional<std::string> ControleurEnregistreur::pastilleDe(const std::string& url) const {
  VerrouTenu tenu(verrou_);
  const auto trouvee = pastilles_.find(url);
  if (trouvee == pastilles_.end()) return std::nullopt;
  return trouvee->second;
}

std::map<std::string, ControleurEnregistreur::ImageDePastille> ControleurEnregistreur::images()
    const {
  VerrouTenu tenu(verrou_);
  return images_;
}

// Filters on numero: after six calls, apres = 4 gives numbers 5 and 6.
std::vector<Appel> ControleurEnregistreur::appels(std::uint64_t apres) const {
  VerrouTenu tenu(verrou_);
  std::vector<Appel> copie;
  for (const Appel& appel : appels_) {
    if (appel.numero > apres) copie.push_back(appel);
  }
  return copie;
}

std::uint64_t ControleurEnregistreur::appelsOublies() const {
  VerrouTenu tenu(verrou_);
  return oublies_;
}

std::optional<Appel> ControleurEnregistreur::attendre(
    const std::function<bool(const Appel&)>& predicat, std::chrono::steady_clock::duration delai,
    std::uint64_t apres) const {
  const auto echeance = std::chrono::steady_clock::now() + delai;
  // Starting from apres means calls already recorded after it are examined before any waiting.
  std::uint64_t vu = apres;
  for (;;) {
    // Copies the calls not yet examined, then examines them without the lock.
    std::vector<Appel> nouveaux;
    {
      VerrouTenu tenu(verrou_);
      // The loop absorbs wakeups that bring nothing new; it leaves only when the wait times out
      // and the clock has passed the deadline.
      while (dernierNumero_ <= vu) {
        if (!nouvelAppel_.attendreJusqua(verrou_, echeance) &&
            std::chrono::steady_clock::now() >= echeance) {
          break;
        }
      }
      if (dernierNumero_ <= vu) return std::nullopt;
      for (const Appel& appel : appels_) {
        if (appel.numero > vu) nouveaux.push_back(appel);
      }
      // Each call is examined once, since the next pass copies only higher numbers; calls trimmed
      // beyond the capacity between passes are never examined.
      vu = dernierNumero_;
    }
    // The predicate runs without the lock; when none matches, the loop waits again for calls after
    // vu.
    for (Appel& appel : nouveaux) {
      if (predicat(appel)) return std::move(appel);
    }
  }
}

}  // namespace mirune
