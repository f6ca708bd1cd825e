// IndexSyncthing: what the application knows of a running Syncthing, held in memory so
// that a badge request is answered without asking Syncthing anything: the folders (whose
// paths are the synced roots) and, for each, the sets of item names that give a badge
// other than "a-jour". The Syncthing source (source_syncthing.h) fills it from the REST
// interface and the event stream, and publishes a new picture when something changed.
//
// Badge of a path, from the folder whose path holds it (byte for byte); a name set
// "holds" an item when it holds its relative name or a name under it (so a folder shows
// what is under it):
//   ""           no canonical form, outside every folder, or Syncthing unreachable;
//   "arretee"    the folder is paused, or every other device it is shared with is;
//   "a-vous"     the folder is in error; or the item is a conflict copy
//                ("<nom>.sync-conflict-<date>-<heure>-<appareil>[.ext]"), the original of
//                one, or failed to sync (a pull error);
//   "en-cours"   being pulled now (ItemStarted, or "progress" of what the folder needs);
//                for the folder's root, the folder being scanned or pulled;
//   "en-attente" needed from another device and not started; or changed here and not yet
//                had by every other device (what they still need from this one); for the
//                root, the folder waiting to scan or pull;
//   "a-jour"     anything else.
//
// Publication: `proposer` takes a new picture; the pictures proposed are published at
// most once per `intervalle` (the latest wins), each publication making a new generation
// that is handed to `surGeneration` with the roots and reachability, on the index's own queue
// "cloud.mirune.bureau.syncthing", with no lock held. Answers come from the published
// picture, so that an answer never runs ahead of its generation.
//
// Any thread may call. No callback runs after the destructor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/verrou.h"
#include "tracking/racines.h"

namespace mirune {

// Sorted names, searched by std::string_view without a copy.
using Noms = std::set<std::string, std::less<>>;

// One folder as the index holds it. Names are relative to the folder's root, "/"-separated.
struct DossierIndexe {
  std::string id;
  std::string label;
  std::string chemin;  // canonical absolute path (the root)
  bool arrete = false;
  std::string etat;  // Syncthing's folder state: "idle", "scanning", "syncing", "error"...
  Noms enCours;
  Noms enAttente;
  Noms nonRecus;  // changed here, still needed by another device
  Noms echecs;
  Noms conflits;   // conflict copies
  Noms originaux;  // their originals

  // The badge of the item at `relatif` ("" for the root itself).
  std::string_view pastille(std::string_view relatif) const;
};

// A whole picture: the folders, or none at all while Syncthing is out of reach.
struct ImageSyncthing {
  bool joignable = false;
  std::string appareil;  // this device's ID
  std::vector<std::shared_ptr<const DossierIndexe>> dossiers;
};

// Conflict copies and their originals, by name.
bool estUneCopieDeConflit(std::string_view nom);
// "d/a.sync-conflict-20261217-101010-ABCDEFG.txt" → "d/a.txt"; nothing when not a copy.
std::optional<std::string> originalDuConflit(std::string_view chemin);

class IndexSyncthing {
 public:
  using Duree = std::chrono::steady_clock::duration;
  using SurGeneration =
      std::function<void(std::uint64_t generation, const Racines& racines, bool joignable)>;

  // `racines`: the roots served until Syncthing has been read (those of last time).
  // `horloge`: the clock of the publications' pace.
  IndexSyncthing(Racines racines, Duree intervalle, SurGeneration surGeneration,
                 std::shared_ptr<SourceDuTemps> horloge = horlogeMonotone());
  ~IndexSyncthing();
  IndexSyncthing(const IndexSyncthing&) = delete;
  IndexSyncthing& operator=(const IndexSyncthing&) = delete;

  void proposer(ImageSyncthing image);

  std::uint64_t generation() const;
  Racines racines() const;
  bool joignable() const;
  // The published picture (for the menu's gestures).
  std::shared_ptr<const ImageSyncthing> image() const;

  // The badge identifier of each path, in order (see above).
  std::vector<std::string> pastilles(std::span<const std::string> chemins) const;

  // The folder that holds `chemin` in `image`, and the item's name relative to it ("" for
  // the root); nothing when none does.
  static std::optional<std::pair<const DossierIndexe*, std::string>> trouver(
      const ImageSyncthing& image, std::string_view chemin);

 private:
  void publier();

  const Duree intervalle_;
  const SurGeneration surGeneration_;
  const std::shared_ptr<SourceDuTemps> horloge_;

  mutable Verrou verrou_;
  std::shared_ptr<const ImageSyncthing> publiee_ GUARDED_BY(verrou_);
  Racines racines_ GUARDED_BY(verrou_);
  std::shared_ptr<const ImageSyncthing> proposee_ GUARDED_BY(verrou_);
  std::uint64_t generation_ GUARDED_BY(verrou_) = 1;
  bool publicationPrevue_ GUARDED_BY(verrou_) = false;
  SourceDuTemps::Instant dernierePublication_ GUARDED_BY(verrou_);

  // Last member: destroyed first, so that no task runs once the rest is gone.
  std::unique_ptr<File> file_;
};

}  // namespace mirune
