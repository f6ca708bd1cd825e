// FinderSync: the extension's principal class, created by the host with its no-argument
// constructor. The constructor performs the whole start-up: it sets up the badge kinds,
// checks the extension's identity, finds the group container, reads the synced roots,
// gives the Finder its watched folders, logs its start, and creates the link to the
// desktop application. Start-up ends in one of three lasting states: inert (identity
// refused), without container (folders watched, no link), or running.
//
// Threads: the host may call every public operation from any of its threads, at the
// same time; the instance also works on its own queue and on the link's threads.
//
// Ownership: everything the instance holds lives in a shared core. The instance owns the
// core; the link's handlers and the work posted for later hold it only weakly, take a
// strong reference for the length of their run and do nothing once it is gone. The core
// cannot be handed out weakly from inside a constructor of its own, which is why it is a
// separate object the constructor builds first.
#pragma once

#include <memory>
#include <string>

#include "platform/hote/finder_sync.h"
#include "platform/hote/menu.h"

namespace mirune {

class FinderSync final : public FIFinderSync {
 public:
  FinderSync();
  ~FinderSync() override;

  void beginObservingDirectory(const std::string& url) override;
  void endObservingDirectory(const std::string& url) override;
  void requestBadgeIdentifier(const std::string& url) override;
  std::shared_ptr<NSMenu> menu(FIMenuKind kind) override;

  // The menu actions, as the host calls them on an item's target.
  void copierLeLien(const NSMenuItem& emetteur);
  void envoyerAvecMirune(const NSMenuItem& emetteur);

  class Coeur;

 private:
  std::shared_ptr<Coeur> coeur_;
};

}  // namespace mirune
