// Reading the identity of the process at the other end of a connected Unix-domain socket,
// in the form the code-signing services take (JetonDAudit): a pidfd that names that very
// process, and 32 bytes describing it.
//
// On Linux the identity comes from two socket options: SO_PEERCRED (pid, uid, gid as they
// were at connect() or listen()) and SO_PEERPIDFD (a pidfd of the peer; kernel 6.5 and
// later). Without a pidfd there is no token: a bare pid can be recycled, so the reader
// never falls back to pidfd_open(pid). The pidfd must still be alive and name the same pid
// as SO_PEERCRED, and that process's effective uid must still be SO_PEERCRED's.
//
// Stateless; any thread may call it. The token owns its pidfd (closed with the token).
#pragma once

#include <optional>

#include "platform/signature/signature_code.h"

namespace mirune {

// The peer's token for the connected Unix socket fd, or nothing when the kernel gives no
// pidfd, when the peer has exited, or when what the kernel gives does not agree.
// The 32 bytes are, in host byte order: the pidfd's inode (8), the process start time in
// clock ticks since boot (8), the pid (4), the effective uid (4), the effective gid (4),
// and 4 zero bytes.
std::optional<JetonDAudit> lireJetonDuPair(int fd);

}  // namespace mirune
