// Whether a checked process is under its own code and its own control: not stopped, not
// traced, and running no code but its executable and files that only root can change.
// Read from the process's /proc folder ("status" and "smaps"); the caller opened that
// folder through a pidfd-verified pid and confirms after reading that the process still
// lives (so what was read was that process's).
//
// Why: a signature says which file the process started from, not what runs in it. A
// stopped or traced process can be driven by its tracer; code mapped from a file the user
// can write (LD_PRELOAD, a library beside the bundle), from a FUSE file system (which shows
// any owner), from a memfd, or from anonymous memory, and code pages patched in memory (a
// tracer's injection, the vdso's pages included), are not what was signed.
//
// Stateless; any thread may call these.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirune::processus {

// One executable mapping of /proc/<pid>/smaps.
struct Projection {
  unsigned majeur = 0;  // the mapped file's device
  unsigned mineur = 0;
  std::uint64_t inode = 0;      // 0 for anonymous memory
  std::string chemin;           // as the kernel shows it: "" for anonymous, "[vdso]", a path
  std::uint64_t anonymeKo = 0;  // "Anonymous:": private pages no longer the file's
  std::uint64_t taille = 0;     // bytes, from its address range
  friend bool operator==(const Projection&, const Projection&) = default;
};

// The executable mappings of an smaps text, in order; nothing when the text does not read
// as smaps (a header without its fields, a malformed header or number).
std::optional<std::vector<Projection>> projectionsExecutables(std::string_view smaps);

// True when the "status" text says the process runs on its own: its state is neither
// stopped (T) nor stopped by a tracer (t), and no tracer is attached (TracerPid 0).
bool libre(std::string_view status);

// The identity of the checked executable.
struct Executable {
  dev_t peripherique = 0;
  ino_t inode = 0;
};

// The size of this process's own vdso (the kernel's, the same for every process of its
// kind), 0 when it has none.
std::uint64_t tailleDeNotreVdso();

// True when every executable mapping is the kernel's vdso (of `tailleDuVdso` bytes) or
// vsyscall page, or a file mapping of the executable itself, or of a file owned by root and
// writable by no one else on a file system that cannot lie about owners (not FUSE; the
// file now at the mapping's path must be the mapped one: same device and inode), and no
// executable mapping holds an anonymous page (code patched in memory, the vdso's included:
// a page of it written to is the process's own copy, no longer the kernel's).
bool sansCodeEtranger(const std::vector<Projection>& projections, const Executable& executable,
                      std::uint64_t tailleDuVdso = tailleDeNotreVdso());

}  // namespace mirune::processus
