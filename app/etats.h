// EtatsDesFichiers: the reference application's model of its synced folders, from which
// its badges come, and its badge generation. It synchronises nothing: its states are a
// visible function of the files themselves, so that a demo or a test can make any badge
// appear by naming or writing a file.
//
// The state of an item, in this order of precedence:
//   ""           the path has no canonical form, lies outside every root, does not exist,
//                or is reached through something that is not a real folder (a symbolic
//                link on the way leads out of the synced tree);
//   "a-vous"     its name contains ".conflit" (a conflict the user must settle);
//   "arretee"    its name ends with ".pause", or it or a folder above it, up to its root,
//                holds a file named ".mirune-pause" (sync paused for that subtree);
//   "en-cours"   it was written (created, modified, moved in) less than `enCours` ago, or,
//                for a folder, something under it was;
//   "en-attente" its name ends with ".attente";
//   "a-jour"     anything else.
// Paths from requests are only looked up (lstat), never opened or created.
//
// The generation starts at 1 and grows by one for each burst of changes (writes reported
// by the watcher that start an "en-cours", ends of "en-cours", disappearances, other
// changes), bursts being gathered over `regroupement`; each new generation is handed to
// `surGeneration`, on the model's own queue "cloud.mirune.bureau.etats", with no lock held.
//
// Any thread may call. The reports (ecriture, disparition, changement) come from the
// watcher; the destructor must not race with them. No callback runs after the destructor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/verrou.h"
#include "tracking/racines.h"

namespace mirune {

class EtatsDesFichiers {
 public:
  using Duree = std::chrono::steady_clock::duration;
  using SurGeneration = std::function<void(std::uint64_t generation)>;

  struct Reglages {
    Duree enCours = std::chrono::seconds(3);              // how long a write shows
    Duree regroupement = std::chrono::milliseconds(100);  // changes gathered in one generation
  };

  static constexpr std::string_view marqueConflit = ".conflit";
  static constexpr std::string_view suffixePause = ".pause";
  static constexpr std::string_view fichierPause = ".mirune-pause";
  static constexpr std::string_view suffixeAttente = ".attente";

  EtatsDesFichiers(Racines racines, Reglages reglages, SurGeneration surGeneration);
  ~EtatsDesFichiers();
  EtatsDesFichiers(const EtatsDesFichiers&) = delete;
  EtatsDesFichiers& operator=(const EtatsDesFichiers&) = delete;

  const Racines& racines() const { return racines_; }
  std::uint64_t generation() const;

  // The badge identifier of the item at `chemin` ("" for none), as above.
  std::string pastille(std::string_view chemin) const;
  // The badge identifier of each path of a request, in its order. The folders above the
  // paths are looked at once for the whole request, so that a request of items of one
  // folder costs about one lstat per item.
  std::vector<std::string> pastilles(std::span<const std::string> chemins) const;
  // The root that holds `chemin`, byte for byte as the file system names it, when the
  // path is canonical; nothing otherwise.
  std::optional<std::string> racineDe(std::string_view chemin) const;

  // ---- Reports from the watcher (paths as the file system names them)

  // The item at `chemin` was created, written or moved in: "en-cours" for `enCours`.
  void ecriture(std::string chemin);
  // The item at `chemin`, and everything under it, is gone.
  void disparition(const std::string& chemin);
  // Something else changed that may change states (a folder removed or moved as a
  // whole, events lost): a new generation.
  void changement();

 private:
  // What the checks of a folder found: it and every folder above it up to its root are
  // real folders (`vrai`), and one of them holds the pause file (`enPause`). Kept for the
  // length of one request, by path.
  struct Dossier {
    bool vrai = false;
    bool enPause = false;
  };
  using Dossiers = std::unordered_map<std::string, Dossier>;

  std::string pastille(std::string_view demande, Dossiers& vus) const;
  Dossier dossier(const std::string& chemin, std::string_view racine, Dossiers& vus) const;
  bool enCours(const std::string& chemin, std::chrono::steady_clock::time_point maintenant) const;
  // Asks for a new generation after `regroupement`, once per burst. Gives true when the
  // caller must post publier() (done outside the lock).
  bool demanderGeneration() REQUIRES(verrou_);
  void planifierGeneration();
  void publier();
  void expirer();

  // Constant after construction.
  const Racines racines_;
  const Reglages reglages_;
  const SurGeneration surGeneration_;

  mutable Verrou verrou_;
  // Paths written lately, with the end of their "en-cours"; expired entries are removed
  // by expirer(), and meanwhile no longer count.
  std::map<std::string, std::chrono::steady_clock::time_point> recents_ GUARDED_BY(verrou_);
  std::uint64_t generation_ GUARDED_BY(verrou_) = 1;
  bool generationPrevue_ GUARDED_BY(verrou_) = false;
  bool expirationPrevue_ GUARDED_BY(verrou_) = false;

  // Last member: destroyed first, so that no task runs once the rest is gone.
  std::unique_ptr<File> file_;
};

}  // namespace mirune
