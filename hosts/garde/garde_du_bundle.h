// GardeDuBundle: watches an installed bundle (a .appex or .app folder) for being replaced
// or removed on disk, so that the host running its extension can end that process and
// start the new one (a package upgrade), or just end it (a removal).
//
// What is watched is the bundle's fingerprint: its Info.plist, and every file of
// Contents/MacOS and Contents/_CodeSignature, each known by device, inode, size and change
// time. inotify wakes the watch on any change in those folders, in Contents, in the bundle
// folder or in the nearest folder around it (a bundle renamed into place whole, or
// removed with the folders around it); the change is
// reported once the bundle has been quiet for `calme` (a package manager replaces the
// files one by one) and only when the fingerprint differs from the one last reported: a
// bundle with no Info.plist or no program is `disparu`, any other change `remplace`. The
// watch goes on after a report (a removed bundle may be installed again).
//
// Threads: the watch runs on a thread of its own, which calls the callback, with no lock
// held. The destructor stops it; no callback runs once it has returned, and it must not
// be called from the callback.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "platform/base/descripteur.h"

namespace mirune::hote {

enum class ChangementDuBundle { remplace, disparu };

class GardeDuBundle {
 public:
  using Rappel = std::function<void(ChangementDuBundle)>;
  static constexpr std::chrono::milliseconds calmeParDefaut{1000};

  // Starts watching `bundle` as it is now. Gives the reason, in French, when it cannot.
  static std::variant<std::unique_ptr<GardeDuBundle>, std::string> surveiller(
      const std::string& bundle, Rappel rappel, std::chrono::milliseconds calme = calmeParDefaut);

  ~GardeDuBundle();
  GardeDuBundle(const GardeDuBundle&) = delete;
  GardeDuBundle& operator=(const GardeDuBundle&) = delete;

  // The fingerprint of the bundle at `bundle` now: "" when it has no Info.plist or no
  // program. Public for the tests.
  static std::string empreinte(const std::string& bundle);

 private:
  GardeDuBundle(std::string bundle, Rappel rappel, std::chrono::milliseconds calme,
                Descripteur inotify, Descripteur arret);
  void veiller();
  void poserLesVeilles();

  const std::string bundle_;
  const Rappel rappel_;
  const std::chrono::milliseconds calme_;
  const Descripteur inotify_;
  const Descripteur arret_;  // an eventfd, written by the destructor
  std::string empreinte_;    // the watch thread's alone
  std::thread fil_;
};

}  // namespace mirune::hote
