// Installing the bundles for a run, and finding the processes that run from them.
//
// An application bundle is installed by copying it whole (its signature names its files
// relative to the bundle, so the copy keeps it valid). The application the extension opens
// is started by the system, not by the driver: it is found by the executable it runs,
// which lies inside the installed bundle.
//
// Stateless functions; any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirune::demo {

// Copies the folder `source` to `destination`, which must not exist yet: folders and
// regular files with their permission bits; a symbolic link or any other kind of file is
// refused. The reason, in French, on failure (and nothing is left at `destination`).
std::optional<std::string> copierLeBundle(const std::string& source,
                                          const std::string& destination);

// Removes a folder with everything in it; symbolic links inside are removed, never
// followed. True when nothing is left.
bool supprimerLArbre(const std::string& chemin);

// The processes whose executable is `chemin` or lies inside it (an absolute path without
// symbolic links: an executable, or a bundle whose programs are all wanted), whoever
// started them; those of this user that are not dumpable (the extension) included.
std::vector<pid_t> processusLancesDepuis(const std::string& chemin);

// Stops the processes running from `chemin` (as above): SIGTERM, then SIGKILL to those still
// there after `delai`. Each is named by a pidfd, opened before its executable is checked
// again, so that a recycled pid is never signalled. Those that are children of the caller
// (an orphan comes to the driver, which is its subreaper) are reaped: their wait status by
// pid; the others are reaped by their own parent.
std::map<pid_t, int> arreterLesProcessusLancesDepuis(const std::string& chemin,
                                                     std::chrono::milliseconds delai);

// Makes the calling process the reaper of its orphaned descendants (the application the
// extension opened outlives the extension): they are reparented to it, not to init, so
// that it can wait for them and reap them.
void devenirLeRecuperateur();

}  // namespace mirune::demo
