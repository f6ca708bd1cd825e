// InviteLinux: the running code of the process a JetonDAudit names (the stand-in for
// SecCodeCopyGuestWithAttributes with an audit token), reached without trusting a bare pid.
//
// Making one, from the token's pidfd:
//  1. the pid the pidfd names (its fdinfo), which must agree with the token's bytes;
//  2. /proc/<pid> opened as a folder, then the pidfd confirmed alive: the process still
//     holds that pid, so the folder is that very process's;
//  3. its "maps" opened as an exec fence (after an exec, or once the process is gone, it
//     reads 0 bytes); the process must be in our own user and pid namespaces
//     (platform/espaces_et_montages.h), and its environment must hold no variable that
//     makes code load (platform/environnement_du_pair.h); only then its "exe", opened and
//     its link read;
//  4. the process runs on its own and its own code only (platform/processus_sain.h): not
//     stopped, not traced, no executable mapping but its executable, files only root can
//     change and the kernel's vdso, no code page changed in memory;
//  5. the executable must be <bundle>/Contents/MacOS/<name> inside a .app bundle, not
//     deleted; the bundle's folder is opened and the file at that place in it
//     must be the running executable itself (same device and inode).
// Until the check ends, it keeps every one of these descriptors open; enCoreLeMeme()
// re-checks at the end that the process still lives, has not exec'd since step 3, and
// still passes step 4.
//
// Owned by one check on one thread; it owns its descriptors (closed with it).
#pragma once

#include <memory>
#include <string>

#include "platform/base/descripteur.h"
#include "platform/signature/processus_sain.h"
#include "platform/signature/signature_code.h"

namespace mirune {

class InviteLinux final : public CodeInvite {
 public:
  // The guest, or nullptr when any step above fails.
  static std::unique_ptr<InviteLinux> depuisJeton(const JetonDAudit& jeton);

  // The bundle's folder (an O_PATH descriptor).
  int dossierDuBundle() const { return bundle_.get(); }
  // The running executable, opened through /proc/<pid>/exe.
  int executable() const { return executable_.get(); }
  // The executable's path relative to the bundle: "Contents/MacOS/<name>".
  const std::string& cheminDeLExecutable() const { return cheminRelatif_; }

  // True while the process lives and has not exec'd since the guest was made.
  bool enCoreLeMeme() const;

 private:
  InviteLinux() = default;
  // Step 4, then the process confirmed alive and not exec'd.
  bool sain() const;

  Descripteur pidfd_;
  Descripteur proc_;
  Descripteur barriere_;  // /proc/<pid>/maps
  Descripteur executable_;
  Descripteur bundle_;
  std::string cheminRelatif_;
  processus::Executable executableEnCours_;
};

}  // namespace mirune
