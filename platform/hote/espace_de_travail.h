// Opening an application (the stand-in for NSWorkspace.shared.openApplication(at:
// configuration:completionHandler:) and NSWorkspaceOpenConfiguration): start the
// application bundle at a location the caller has chosen and checked, return at once,
// and tell later, once, whether it could be started.
//
// Threads: any thread may call openApplication, concurrently. The completion runs once,
// on a thread of the workspace's own (never the caller's), without any lock of the
// workspace held. The process-wide workspace may be replaced by tests; callers that
// already hold the previous one keep it alive.
//
// The Linux workspace, the production one, is platform/hote/espace_de_travail_linux.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/base/objet_du_processus.h"

namespace mirune {

// How an application is opened. Both settings are carried to the workspace; the Linux
// workspace has no window to bring to the front and no list of recent items, so it
// starts the application the same way whatever they say.
struct NSWorkspaceOpenConfiguration {
  bool activates = true;          // bring the application to the front
  bool addsToRecentItems = true;  // add it to the recent items
  // Linux only: the systemd user unit that runs this application where it is installed
  // ("mirune.service"); the workspace starts the application through it when it can.
  // Empty: none, the bundle's executable is started.
  std::string serviceUtilisateur{};

  friend bool operator==(const NSWorkspaceOpenConfiguration&,
                         const NSWorkspaceOpenConfiguration&) = default;
};

// Why an application could not be started.
struct ErreurDOuverture {
  enum class Cause {
    pasUnBundle,             // nothing at the location is a bundle folder
    executableNonDeclare,    // Info.plist names no executable (CFBundleExecutable)
    nomDExecutableInvalide,  // the name is empty, "." or "..", or holds "/" or NUL
    executableInvalide,      // Contents/MacOS/<name> is absent, not a regular file or
                             // not executable
    lancementImpossible,     // the system refused to start it (see numero)
  };

  Cause cause = Cause::lancementImpossible;
  int numero = 0;  // the system's error number (errno) when it gave one, 0 otherwise

  // A short English description, e.g. "cannot start the executable: Exec format error".
  std::string description() const;

  friend bool operator==(const ErreurDOuverture&, const ErreurDOuverture&) = default;
};

// What a completion is given: nothing when the application was started, the error
// otherwise.
using IssueDOuverture = std::optional<ErreurDOuverture>;

// Which way the application was started, for a completion that wants to say so.
enum class VoieDOuverture {
  executable,              // the bundle's executable; no user unit was given
  service,                 // the user unit started it
  executableApresEchec,    // the user unit could not be started: then the executable
  executableApresSilence,  // systemd did not answer in time: then the executable
};

// A move-only callable taking the outcome, and the way taken when it wants it as well, so
// that a completion may own what it captures.
class CompletionDOuverture {
 public:
  CompletionDOuverture() = default;
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CompletionDOuverture>>>
  CompletionDOuverture(F&& f)  // NOLINT(google-explicit-constructor): any callable will do
      : corps_(std::make_unique<Modele<std::decay_t<F>>>(std::forward<F>(f))) {}
  CompletionDOuverture(CompletionDOuverture&&) noexcept = default;
  CompletionDOuverture& operator=(CompletionDOuverture&&) noexcept = default;

  explicit operator bool() const { return corps_ != nullptr; }
  // Does nothing for an empty completion.
  void operator()(IssueDOuverture issue, VoieDOuverture voie = VoieDOuverture::executable) {
    if (corps_) corps_->appeler(std::move(issue), voie);
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void appeler(IssueDOuverture issue, VoieDOuverture voie) = 0;
  };
  template <typename F>
  struct Modele final : Concept {
    explicit Modele(F f) : f_(std::move(f)) {}
    void appeler(IssueDOuverture issue, VoieDOuverture voie) override {
      if constexpr (std::is_invocable_v<F&, IssueDOuverture, VoieDOuverture>) {
        f_(std::move(issue), voie);
      } else {
        f_(std::move(issue));
      }
    }
    F f_;
  };
  std::unique_ptr<Concept> corps_;
};

class EspaceDeTravail {
 public:
  virtual ~EspaceDeTravail() = default;

  // Starts opening the application bundle at `chemin` (an absolute path) and returns at
  // once; later calls `completion` once with the outcome. Each call is independent: two
  // calls start the application twice.
  virtual void openApplication(const std::string& chemin,
                               const NSWorkspaceOpenConfiguration& configuration,
                               CompletionDOuverture completion) = 0;

  // The process-wide workspace (NSWorkspace.shared): the one in force in
  // espaceDeTravailDuProcessus(). Never nullptr.
  static std::shared_ptr<EspaceDeTravail> partage();
};

// The process-wide workspace: the Linux one unless replaced (tests).
ObjetDuProcessus<EspaceDeTravail>& espaceDeTravailDuProcessus();

}  // namespace mirune
