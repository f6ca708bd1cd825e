// MemoireDesEmpreintes: the SHA-256 of files already hashed, kept while each file stays
// unchanged, so that the peer check of every connection does not hash the whole bundle
// again (tens of megabytes, over 100 ms).
//
// A file is the same when its device and inode are, and its size, change time (ctime) and
// modification time are those it had when it was hashed. Every write changes ctime, and
// no user can set it. Timestamps move by clock ticks (a few milliseconds on kernels without
// fine-grained timestamps), so a write in the very tick of an earlier one could keep them:
// a hash is reused only when the file's ctime is older than the hashing by more than
// `marge`. A file that changes while it is hashed is not kept.
//
// Times are only worth what the file system and the file's writers make of them, so a
// hash is kept and reused only for a file that the user cannot change unseen:
//  - owned by `proprietaire` (root), writable by its owner alone: the user cannot open it
//    for writing, so holds no shared writable mapping of it. Through such a mapping a
//    write changes the file without moving its times once the page is writable (tmpfs
//    moves them at the first write fault only), and a running executable is no exception
//    to that before it runs;
//  - on a file system that is not FUSE, which could show any owner and times, and serve
//    new bytes under the old ones.
// Every other file (a bundle of the user's own, as while developing) is hashed at every
// check. For root, whom no check protects against, the files of the installed package
// keep the shortcut.
//
// Thread-safe: a lock guards the entries; hashing happens outside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/base/verrou.h"
#include "platform/signature/repertoire_de_code.h"

namespace mirune {

class MemoireDesEmpreintes {
 public:
  using Horloge = std::function<std::chrono::system_clock::time_point()>;

  // The memory the checks of this process share (marge of 50 ms, the system clock, files
  // of root).
  static MemoireDesEmpreintes& commune();

  // `proprietaire`: the owner whose files the user cannot write; only tests name another.
  explicit MemoireDesEmpreintes(std::chrono::nanoseconds marge, Horloge horloge = nullptr,
                                uid_t proprietaire = 0);

  // The SHA-256 of the open regular file, when it holds exactly `taille` bytes; from
  // memory when the file is unchanged since it was hashed, otherwise hashed now.
  std::optional<Empreinte> empreinte(int descripteur, std::uint64_t taille);

  // Forgets every file (a cold start).
  void oublier();
  // How many files were hashed so far (not taken from memory).
  std::uint64_t hachages() const;

 private:
  struct Tampon {  // what says that a file is unchanged
    std::int64_t taille;
    std::int64_t ctime, ctimeNs, mtime, mtimeNs;
    friend bool operator==(const Tampon&, const Tampon&) = default;
  };
  struct Entree {
    Tampon tampon;
    Empreinte empreinte;
  };
  static constexpr std::size_t entreesMax = 4096;

  std::chrono::system_clock::time_point maintenant() const;

  // Whether the open file's times and bytes may be trusted to show a change (above).
  bool memorisable(int descripteur, const struct stat& etat) const;

  const std::chrono::nanoseconds marge_;
  const Horloge horloge_;
  const uid_t proprietaire_;

  mutable Verrou verrou_;
  std::map<std::pair<dev_t, ino_t>, Entree> entrees_ GUARDED_BY(verrou_);
  std::uint64_t hachages_ GUARDED_BY(verrou_) = 0;
};

}  // namespace mirune
