// EspaceDeTravailLinux: the Linux workspace. It opens the bundle's Contents/Info.plist,
// takes the executable's name from CFBundleExecutable and starts
// <bundle>/Contents/MacOS/<name> directly (no shell, no search path; its path as argv[0]
// and no other argument; the environment passed through) in a session of its own, in
// "/", with its standard streams on /dev/null, no other descriptor inherited, no signal
// blocked or ignored (platform/base/processus.h). It stays running after the extension
// has gone. Nothing else chooses what runs: a name that is not one plain file name, or
// that names anything but a regular executable file (a symbolic link included), is
// refused.
//
// The process started is a child of the extension, which must reap it when it ends
// (or a zombie would remain for as long as the extension lives). A double fork would
// spare that, but its intermediate child, forked from a process with threads, may only
// make async-signal-safe calls, which rules out posix_spawn there; ignoring SIGCHLD
// instead is process-wide and would break every other wait in the process. So the
// thread that started the process, once it has run the completion and released it,
// waits for the process and reaps it. That thread holds nothing else: when the
// extension exits first, the process is handed to the system's reaper like any orphan.
//
// With a systemd user unit in the configuration (serviceUtilisateur), the unit is started
// first (`systemctl --user start -- <unit>`, its streams on /dev/null): when that succeeds,
// the application is the unit's and nothing else is started. When it fails (no systemd, no
// user manager, no such unit, an unknown name), or when systemctl has not answered within
// attenteDuService (a user manager that does not answer: systemctl is then killed), the
// bundle's executable is started as above. The completion is told which way was taken. A unit name
// is one word of the characters systemd allows, ending in ".service"; any other is never given to
// systemctl.
//
// Should the system refuse even a thread to do the work on, the completion is called
// before openApplication returns, on the caller's thread, with lancementImpossible: the
// one case where it runs there. Any thread may call openApplication, concurrently.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "platform/hote/espace_de_travail.h"

namespace mirune {

class EspaceDeTravailLinux final : public EspaceDeTravail {
 public:
  static constexpr std::chrono::seconds attenteDuService{2};

  // `systemctl`: the program that starts user units (absolute; tests give their own).
  explicit EspaceDeTravailLinux(std::string systemctl = "/usr/bin/systemctl")
      : systemctl_(std::move(systemctl)) {}

  // The configuration's settings have nothing to act on here (no window to bring to the
  // front, no list of recent items).
  void openApplication(const std::string& chemin, const NSWorkspaceOpenConfiguration& configuration,
                       CompletionDOuverture completion) override;

 private:
  const std::string systemctl_;
};

}  // namespace mirune
