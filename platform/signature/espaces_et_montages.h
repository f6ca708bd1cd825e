// What a user can make lie without any privilege, and the peer check must therefore not
// believe:
//  - a FUSE file system (mounted through fusermount3, or in a user namespace) answers
//    stat() with any owner, mode and times, and read() and the loader's page faults with
//    any bytes, different from one open to the next;
//  - a process that is root in user and pid namespaces of its own may name any process of
//    that pid namespace as the writer of what it sends (SCM_CREDENTIALS), and mount what it
//    likes where it likes, seen by that namespace's processes alone.
// A peer in the extension's own user and pid namespaces sees no mount made in another user
// namespace (those never propagate back), and no process of it can forge credentials.
//
// Stateless; any thread may call these.
#pragma once

namespace mirune {

// True when the open file (or folder) lies on a FUSE file system, or cannot be told.
bool surFuse(int fd);

// True when the process whose /proc/<pid> folder is open as `proc` is in this process's
// own user namespace and pid namespace.
bool dansNosEspacesDeNoms(int proc);

}  // namespace mirune
