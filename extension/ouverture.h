// Opening the desktop application when a menu gesture needs it and the link is down. The
// application is never searched for across the system: it must be the application bundle
// that contains this extension (three levels up: A.app/Contents/PlugIns/B.appex), and it
// must carry the identifier that the extension's accepted identity names.
//
// Runs on the caller's thread (a menu action) and blocks only for the bundle checks; it
// does not wait for the application. The workspace's completion runs later on a thread of
// its own and only writes to the log, and only while the owner is still alive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "extension/configuration.h"
#include "platform/base/journal.h"
#include "platform/hote/espace_de_travail.h"

namespace mirune {

inline constexpr std::string_view phraseApplicationIntrouvable =
    "application introuvable à côté de l'extension";
inline constexpr std::string_view phraseApplicationNeSOuvrePas = "l'application ne s'ouvre pas";
// When the application is opened through its systemd user unit: the way it was started.
inline constexpr std::string_view phraseOuverteParSystemd =
    "application ouverte par son unité systemd « %{public}s »";
inline constexpr std::string_view phraseUniteEnEchec =
    "l'unité systemd « %{public}s » ne démarre pas : application lancée directement depuis son "
    "bundle";
inline constexpr std::string_view phraseSystemdMuet =
    "systemd n'a pas répondu en %{public}ld s : application lancée directement depuis son bundle";

// The sentence that says which way an opening through the unit `service` took; nothing
// when no unit was involved.
std::optional<std::string> phraseDeLaVoie(VoieDOuverture voie, std::string_view service);

// The path with its last component removed, as a file URL's deletingLastPathComponent
// does: trailing slashes are ignored, "/a" gives "/", "/" stays "/", and a path without
// any "/" gives "".
std::string sansDernierComposant(std::string_view chemin);
// The text after the last full stop of the last component, without the full stop; ""
// when that component has none.
std::string_view extensionDuChemin(std::string_view chemin);
// Where the containing application must be: the extension's bundle with its last
// component removed three times.
std::string applicationAutourDe(std::string_view bundleDeLExtension);

// The systemd user unit of the installed application (the Debian package's).
inline constexpr std::string_view serviceDeLApplication = "mirune.service";
// Where the Debian package installs the application (MIRUNE_APPLICATION_INSTALLEE).
std::string_view applicationInstallee();
// The unit the workspace is to start `application` through: serviceDeLApplication when
// `application` is `installee` itself, byte for byte; "" otherwise (a bundle anywhere else
// is never started through the installed one's unit).
std::string serviceDeLApplicationA(std::string_view application, std::string_view installee);

enum class Ouverture {
  aucune,       // no accepted identity: nothing done, nothing written
  introuvable,  // no fitting application three levels up: the error sentence was written
  demandee,     // the workspace was asked to open it; its completion may log later
};

// ouvrirLApplication(): with the accepted identity (nothing when it was refused), the
// location of the extension's own bundle, the log, a token that is alive as long as the
// owner is (the completion writes nothing once it has expired), and the workspace (in the
// extension, *EspaceDeTravail::partage()). Asks the workspace to open the application with
// activates = true, addsToRecentItems = false and the installed application's unit
// (serviceDeLApplicationA(application, applicationInstallee())), or writes "application introuvable
// à côté de l'extension" at level error when the folder three levels up is not an "app" bundle
// (exactly that extension, in that case), cannot be opened as a bundle, or its identifier is not
// exactly configuration->application. When the workspace reports that the application could not be
// opened, the completion writes "l'application ne s'ouvre pas" at level error; the error's own
// description is not written. When it was opened and a unit was involved, the completion writes
// phraseDeLaVoie at level default, so that a slow or absent systemd shows in the log.
Ouverture ouvrirLApplication(const std::optional<Configuration>& configuration,
                             std::string_view bundleDeLExtension, const Journaliseur& journal,
                             std::weak_ptr<const void> vivant, EspaceDeTravail& espace);

}  // namespace mirune
