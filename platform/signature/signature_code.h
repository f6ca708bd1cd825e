// The code-signing services through which the link checks the process at the other end
// of its socket: stand-ins for SecCodeCopyGuestWithAttributes (with the audit token),
// SecRequirementCreateWithString and SecCodeCheckValidity. Each call gives a status,
// 0 for success, like the services it stands for. The objects made are owned by the
// caller (unique_ptr) and so released on every path.
//
// The process-wide service may be replaced by tests, also while checks run (each holds
// the one it began with); the service itself must be callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/base/descripteur.h"
#include "platform/base/objet_du_processus.h"

namespace mirune {

// The peer's identity as the kernel gives it for a connected Unix socket. On Linux the
// pidfd is what carries authority: it names that very process, never a recycled pid.
// The 32 bytes are {pidfs inode, start time, pid, euid, egid, 0}, passed on unparsed.
struct JetonDAudit {
  std::array<std::uint8_t, 32> octets{};
  Descripteur pidfd;
};

class CodeInvite {  // the peer's running code (SecCodeRef)
 public:
  virtual ~CodeInvite() = default;
};

class Exigence {  // a parsed requirement (SecRequirementRef)
 public:
  virtual ~Exigence() = default;
};

// Statuses shared by every implementation.
namespace statut {
inline constexpr int ok = 0;
inline constexpr int introuvable = -67068;       // no code for that guest
inline constexpr int exigenceInvalide = -67052;  // the text does not parse
inline constexpr int nonSatisfaite = -67050;     // invalid code or unmet requirement
}  // namespace statut

class ServiceDeSignature {
 public:
  virtual ~ServiceDeSignature() = default;
  virtual int copierInvite(const JetonDAudit& jeton, std::unique_ptr<CodeInvite>& code) = 0;
  virtual int creerExigence(std::string_view texte, std::unique_ptr<Exigence>& exigence) = 0;
  virtual int verifierValidite(const CodeInvite& code, const Exigence& exigence) = 0;
};

// The process-wide service: the Linux one (platform/signature/signature_linux.h) with the
// roots compiled into the program (PolitiqueDeConfiance::compilee(), none by default),
// unless a test replaced it. A check holds the service it began with to its end.
ObjetDuProcessus<ServiceDeSignature>& serviceDeSignatureDuProcessus();
// The service in force: serviceDeSignatureDuProcessus().actuel().
std::shared_ptr<ServiceDeSignature> serviceDeSignature();

}  // namespace mirune
