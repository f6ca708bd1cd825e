// Reading the identity of the process at the other end of a connected Unix-domain socket,
// in the form the code-signing services take (JetonDAudit): a pidfd that names that very
// process, and 32 bytes describing it.
//
// On Linux the identity comes from two socket options: SO_PEERCRED (pid, uid, gid as they
// were at connect() or listen()) and SO_PEERPIDFD (a pidfd of the peer; kernel 6.5 and
// later). Without SO_PEERPIDFD (an older kernel, or pidfdDuPairDisponible() false), the
// pidfd is pidfd_open() of SO_PEERCRED's pid, which a recycled pid could make another
// process's: the token then names the process to check, not necessarily the listener, and
// the connection is bound to it by the reading of platform/pair_verifie.h. The pidfd must
// still be alive and name the same pid as SO_PEERCRED, and that process's effective uid
// must still be SO_PEERCRED's.
//
// Stateless; any thread may call it. The token owns its pidfd (closed with the token).
#pragma once

#include <optional>

#include "platform/signature/signature_code.h"

namespace mirune {

// The peer's token for the connected Unix socket fd, or nothing when no pidfd can be had,
// when the peer has exited, or when what the kernel gives does not agree.
// The 32 bytes are, in host byte order: the pidfd's inode (8), the process start time in
// clock ticks since boot (8), the pid (4), the effective uid (4), the effective gid (4),
// and 4 zero bytes.
std::optional<JetonDAudit> lireJetonDuPair(int fd);

}  // namespace mirune
