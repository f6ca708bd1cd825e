/*
 * Keeps SHA-256 digests keyed by device and inode, and returns the stored one when the file's
 * size, ctime and mtime match those recorded; otherwise it hashes the file with hacher. empreinte
 * reads this stamp before and after hashing, and stores a result only when both readings agree,
 * the file passes memorisable both times, and its last change came at least marge_ before hashing
 * began. A mutex guards the map and the hash counter, while the hashing itself runs unlocked.
 * commune() gives one process-wide instance with a 50 ms margin.
 */
#include "platform/signature/memoire_des_empreintes.h"

#include <sys/stat.h>

#include "platform/signature/espaces_et_montages.h"
#include "platform/signature/fichiers_du_bundle.h"

namespace mirune {
namespace {

constexpr std::chrono::milliseconds margeCommune{50};

std::chrono::system_clock::time_point instant(std::int64_t secondes, std::int64_t nanosecondes) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(secondes) + std::chrono::nanoseconds(nanosecondes)));
}

}  // namespace

MemoireDesEmpreintes& MemoireDesEmpreintes::commune() {
  static MemoireDesEmpreintes memoire(margeCommune);
  return memoire;
}

MemoireDesEmpreintes::MemoireDesEmpreintes(std::chrono::nanoseconds marge, Horloge horloge,
                                           uid_t proprietaire)
    : marge_(marge), horloge_(std::move(horloge)), proprietaire_(proprietaire) {}

// A stored entry is used, and a new one kept, only for files owned by proprietaire_, not writable
// by group or others, and not on FUSE.
bool MemoireDesEmpreintes::memorisable(int descripteur, const struct stat& etat) const {
  return etat.st_uid == proprietaire_ && (etat.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         !surFuse(descripteur);
}

std::chrono::system_clock::time_point MemoireDesEmpreintes::maintenant() const {
  // An injected clock replaces the system clock when one is set.
  return horloge_ ? horloge_() : std::chrono::system_clock::now();
}

std::optional<Empreinte> MemoireDesEmpreintes::empreinte(int descripteur, std::uint64_t taille) {
  bool fiable = false;
  const auto lireTampon = [this, descripteur, &fiable](dev_t& peripherique,
                                                       ino_t& inode) -> std::optional<Tampon> {
    struct stat etat {};
    if (::fstat(descripteur, &etat) != 0 || !S_ISREG(etat.st_mode)) return std::nullopt;
    peripherique = etat.st_dev;
    inode = etat.st_ino;
    fiable = memorisable(descripteur, etat);
    // The size together with ctime and mtime, each to the nanosecond, form the stamp compared
    // later.
    return Tampon{etat.st_size, etat.st_ctim.tv_sec, etat.st_ctim.tv_nsec, etat.st_mtim.tv_sec,
                  etat.st_mtim.tv_nsec};
  };
  dev_t peripherique = 0;
  ino_t inode = 0;
  const auto avant = lireTampon(peripherique, inode);
  if (!avant || static_cast<std::uint64_t>(avant->taille) != taille) return std::nullopt;
  // Taken before hashing. With ctime at 12.000 s and a 50 ms margin, a debut of 12.030 s stores
  // nothing, while 12.060 s stores the entry.
  const auto debut = maintenant();
  const auto cle = std::make_pair(peripherique, inode);
  // The second call to lireTampon overwrites `fiable`, so the first reading is saved here.
  const bool fiableAvant = fiable;
  {
    VerrouTenu tenu(verrou_);
    if (const auto entree = entrees_.find(cle);
        fiableAvant && entree != entrees_.end() && entree->second.tampon == *avant) {
      return entree->second.empreinte;
    }
    // Counts hashes started, including those that later fail.
    ++hachages_;
  }

  const auto empreinte = hacher(descripteur, taille);
  if (!empreinte) return std::nullopt;
  dev_t apresPeripherique = 0;
  ino_t apresInode = 0;
  const auto apres = lireTampon(apresPeripherique, apresInode);
  // Kept only when unchanged while hashed, and changed last well before the hashing began.
  if (fiableAvant && fiable && apres == avant &&
      instant(avant->ctime, avant->ctimeNs) + marge_ <= debut) {
    VerrouTenu tenu(verrou_);
    // On reaching entreesMax the whole map is cleared rather than one entry evicted.
    if (entrees_.size() >= entreesMax) entrees_.clear();
    entrees_.insert_or_assign(cle, Entree{*avant, *empreinte});
  }
  return empreinte;
}

void MemoireDesEmpreintes::oublier() {
  VerrouTenu tenu(verrou_);
  // The hash counter is left as it is.
  entrees_.clear();
}

std::uint64_t MemoireDesEmpreintes::hachages() const {
  VerrouTenu tenu(verrou_);
  return hachages_;
}

}  // namespace mirune
