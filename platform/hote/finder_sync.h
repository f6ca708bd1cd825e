// The Finder's host interface: what the host calls on the extension's principal class
// (FIFinderSync), and the controller through which the extension acts on the Finder
// (FIFinderSyncController). Paths stand for URLs everywhere: an item or a folder is its
// absolute path, as a string.
//
// Threads: the host calls the principal class from any of its threads, concurrently;
// a controller must accept calls from any thread, concurrently (the extension calls it
// from the host's threads, the link's threads and its own queue). The process-wide
// controller (controleurDuProcessus()) may be replaced by tests before the principal
// class is built.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/annotations.h"
#include "platform/base/objet_du_processus.h"
#include "platform/base/verrou.h"
#include "platform/hote/image.h"
#include "platform/hote/menu.h"

namespace mirune {

enum class FIMenuKind {
  contextualMenuForItems = 0,
  contextualMenuForContainer = 1,
  contextualMenuForSidebar = 2,
  toolbarItemMenu = 3,
};

// The base of the principal class. Each call does nothing unless the class overrides it.
class FIFinderSync {
 public:
  FIFinderSync() = default;
  virtual ~FIFinderSync() = default;
  FIFinderSync(const FIFinderSync&) = delete;
  FIFinderSync& operator=(const FIFinderSync&) = delete;

  // A watched folder starts or stops being shown.
  virtual void beginObservingDirectory(const std::string& url);
  virtual void endObservingDirectory(const std::string& url);
  // The badge of an item is wanted; it is given later through the controller.
  virtual void requestBadgeIdentifier(const std::string& url);
  // A context menu is about to open; nullptr adds no item.
  virtual std::shared_ptr<NSMenu> menu(FIMenuKind kind);
};

class FIFinderSyncController {
 public:
  virtual ~FIFinderSyncController() = default;

  // The folders last assigned (none at first).
  virtual std::set<std::string> directoryURLs() = 0;
  // From now on the Finder watches exactly these folders for the extension.
  virtual void setDirectoryURLs(std::set<std::string> urls) = 0;
  // The image and label drawn for every item later given this badge identifier.
  virtual void setBadgeImage(const NSImage& image, std::string label, std::string identifiant) = 0;
  // The item shows the badge of that identifier; "" removes its badge.
  virtual void setBadgeIdentifier(std::string identifiant, std::string url) = 0;
  // The selected items, in order, or nothing.
  virtual std::optional<std::vector<std::string>> selectedItemURLs() = 0;
  // The folder that was clicked, or nothing.
  virtual std::optional<std::string> targetedURL() = 0;

  // The process-wide controller (FIFinderSyncController.default()): the one in force in
  // controleurDuProcessus(), by default ControleurEnregistreur::duProcessus().
  static std::shared_ptr<FIFinderSyncController> defaultController();
};

// One call made to a ControleurEnregistreur, with its arguments. Only the fields of its
// kind are filled.
struct Appel {
  enum class Genre {
    directoryURLs,       // read of the watched folders
    setDirectoryURLs,    // dossiers
    setBadgeImage,       // image, libelle, identifiant
    setBadgeIdentifier,  // identifiant, url
    selectedItemURLs,
    targetedURL,
  };

  std::uint64_t numero = 0;  // 1 for the first call, then 2, 3...: the order of arrival
  Genre genre = Genre::directoryURLs;
  std::set<std::string> dossiers;
  std::shared_ptr<const NSImage> image;
  std::string libelle;
  std::string identifiant;
  std::string url;
};

// The Finder's side of the controller, in memory: it holds what the Finder would show
// (watched folders, badge images by identifier, the badge of each item) and what the
// host sets for the extension to read (the selection, the clicked folder), and it records
// every call of the extension, in order, with its arguments, so that a test or the host
// process can follow them and wait for one.
//
// Any thread may call anything, concurrently. Recording is bounded by the capacity given
// at construction: beyond it the oldest calls are forgotten (and counted), while the
// numbering goes on. No user code (a predicate) runs with the lock held.
class ControleurEnregistreur final : public FIFinderSyncController {
 public:
  static constexpr std::size_t sansLimite = std::numeric_limits<std::size_t>::max();

  explicit ControleurEnregistreur(std::size_t capacite = sansLimite);

  // The controller that FIFinderSyncController::defaultController() gives when nothing
  // replaces it: one per process, keeping its last 10,000 calls.
  static std::shared_ptr<ControleurEnregistreur> duProcessus();

  // FIFinderSyncController: each call is recorded, then applied.
  std::set<std::string> directoryURLs() override;
  void setDirectoryURLs(std::set<std::string> urls) override;
  void setBadgeImage(const NSImage& image, std::string label, std::string identifiant) override;
  void setBadgeIdentifier(std::string identifiant, std::string url) override;
  std::optional<std::vector<std::string>> selectedItemURLs() override;
  std::optional<std::string> targetedURL() override;

  // The host's side, not recorded: what the extension will read.
  void poserSelection(std::optional<std::vector<std::string>> urls);
  void poserCible(std::optional<std::string> url);

  // The state, not recorded.
  struct ImageDePastille {
    std::string libelle;
    std::shared_ptr<const NSImage> image;
  };
  std::set<std::string> dossiers() const;
  // The items that show a badge, with its identifier.
  std::map<std::string, std::string> pastilles() const;
  std::optional<std::string> pastilleDe(const std::string& url) const;
  // The badge images set so far, by identifier (the last setting of each wins).
  std::map<std::string, ImageDePastille> images() const;

  // The calls kept, oldest first; those numbered after `apres` only.
  std::vector<Appel> appels(std::uint64_t apres = 0) const;
  // The number of calls forgotten beyond the capacity.
  std::uint64_t appelsOublies() const;
  // Waits until a call numbered after `apres` satisfies the predicate and gives the first
  // such call, or nothing when the delay passes first. Calls already recorded count.
  std::optional<Appel> attendre(const std::function<bool(const Appel&)>& predicat,
                                std::chrono::steady_clock::duration delai,
                                std::uint64_t apres = 0) const;

 private:
  void enregistrer(Appel appel) REQUIRES(verrou_);

  const std::size_t capacite_;
  mutable Verrou verrou_;
  mutable Condition nouvelAppel_;
  std::set<std::string> dossiers_ GUARDED_BY(verrou_);
  std::map<std::string, ImageDePastille> images_ GUARDED_BY(verrou_);
  std::map<std::string, std::string> pastilles_ GUARDED_BY(verrou_);
  std::optional<std::vector<std::string>> selection_ GUARDED_BY(verrou_);
  std::optional<std::string> cible_ GUARDED_BY(verrou_);
  std::deque<Appel> appels_ GUARDED_BY(verrou_);
  std::uint64_t dernierNumero_ GUARDED_BY(verrou_) = 0;
  std::uint64_t oublies_ GUARDED_BY(verrou_) = 0;
};

// The process-wide controller, replaced by tests or by a host of its own. Callers already
// holding the previous one keep it alive.
ObjetDuProcessus<FIFinderSyncController>& controleurDuProcessus();

}  // namespace mirune
