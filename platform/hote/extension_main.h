// NSExtensionMain: the extension process's side of the file-manager host. As on macOS,
// the host runs the extension in a process of its own; the executable's main hands over
// here at once. This finds the main bundle, reads the principal class's name from its
// Info.plist (NSExtension / NSExtensionPrincipalClass), creates the class registered
// under that name with its no-argument construction, and serves the host over the
// channel the host opened for it (docs/hote.md): the host's calls are delivered to the
// instance, the controller's effects and the log's sentences go back to the host.
//
// The channel is a connected stream socket whose descriptor number the host gives in
// the environment variable MIRUNE_CANAL_HOTE (canal_hote.h); the variable is removed at
// once and the descriptor marked close-on-exec, so that nothing the extension starts
// inherits either. When the host closes its end, the instance is destroyed and the
// process ends with 0.
//
// Threads: NSExtensionMain and servirLHote run on the calling thread (the process's
// main thread), which is also the host's thread on which every call reaches the
// instance, in the order the host sent them. Effects may come from any thread; they are
// written by a thread of the channel's own, so no caller ever waits on the host.
// Registration may happen from static initialisers, before main.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/bundle.h"
#include "platform/base/descripteur.h"
#include "platform/hote/ecrivain_du_canal.h"
#include "platform/hote/finder_sync.h"

namespace mirune {

// Creates an instance of a principal class (its no-argument construction).
using FabriqueDeClassePrincipale = std::unique_ptr<FIFinderSync> (*)();

// Registers a principal class under its runtime name; a later registration under the
// same name replaces the earlier one. Gives true, so that a registration can initialise
// a static variable of the program that defines the class.
bool enregistrerClassePrincipale(std::string nom, FabriqueDeClassePrincipale fabrique);

// A new instance of the class registered under `nom`, or nullptr when none is.
std::unique_ptr<FIFinderSync> creerClassePrincipale(std::string_view nom);

// The principal class named by the bundle's Contents/Info.plist: the text under
// NSExtension / NSExtensionPrincipalClass, when it is valid UTF-8 and not empty.
std::optional<std::string> classePrincipaleDuBundle(const Bundle& bundle);

// Makes the calling process unreadable and unattachable by the other processes of its user
// (PR_SET_DUMPABLE 0: its /proc files become root's, ptrace and pidfd_getfd are refused,
// no core dump), as the system's extension host keeps an extension's process to itself.
// The process itself still reads its own /proc/self. True on success.
bool fermerLeProcessusAuxAutres();

// The process entry of an extension; its process is closed to the others first
// (fermerLeProcessusAuxAutres). Once it has served the host it ends the process
// itself, after the channel, the system log and the standard streams are flushed, and
// without running exit handlers or static destructors: threads the instance started may
// still run after its release, and must not see the libraries they use torn down. Exit
// codes: 0 when the host closed the channel, 1 when the principal class could not be
// created (the host is told why), codeCanalDeborde when the host left more effects unread
// than the channel holds (said in the log: the host can no longer be told). It returns
// only when the process was not started by a host (no or bad channel; said on standard
// error), with 2.
int NSExtensionMain(int argc, char** argv);

inline constexpr int codeCanalDeborde = 3;
inline constexpr const char* phraseCanalDeborde =
    "le canal vers l'hôte déborde : l'hôte a laissé plus de %{public}ld Mio d'effets sans les "
    "lire, l'extension s'arrête";

// What NSExtensionMain does once it has the channel: serves the host until it closes
// its end (or the channel breaks), then destroys the instance. Replaces the process-wide
// Finder controller and log sink while it runs and puts the previous ones back before it
// returns. Gives the exit code of NSExtensionMain. `enAttenteMax`: how many bytes of
// effects may wait for a host that does not read (EcrivainDuCanal).
int servirLHote(Descripteur canal,
                std::size_t enAttenteMax = EcrivainDuCanal::enAttenteMaxParDefaut);

}  // namespace mirune
