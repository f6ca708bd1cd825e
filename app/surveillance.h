// Surveillance: watches the synced folders with inotify, every folder under each root
// (watches are added for folders created or moved in), and reports what it sees to the
// model: writes, disappearances, other changes. Symbolic links are never followed.
//
// Folders that cannot be watched (no permission, the user's inotify watch limit reached)
// are skipped and counted; their items keep their states but changes inside them are not
// seen. After an event-queue overflow the roots are walked again and a new generation is
// asked for.
//
// A root that is missing (removed, moved away, or not there yet) is waited for: its
// nearest existing folder above is watched for creations, and when the root is a folder
// again it is watched, with everything already inside reported as written.
//
// Owns its inotify descriptor and its thread "cloud.mirune.bureau.surveillance", which
// alone touches the map of watched folders once started. The model must outlive it. Any
// thread may destroy it (not its own): the thread is stopped and joined, and no report
// is made afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>

#include "app/etats.h"
#include "platform/base/descripteur.h"

namespace mirune {

class Surveillance {
 public:
  // Starts watching the model's roots; the watches on the folders that exist now are in
  // place when it returns. The errno of inotify or eventfd when they fail.
  static std::variant<std::unique_ptr<Surveillance>, int> demarrer(EtatsDesFichiers& etats);
  ~Surveillance();
  Surveillance(const Surveillance&) = delete;
  Surveillance& operator=(const Surveillance&) = delete;

  // Folders that could not be watched so far.
  std::size_t nonSurveilles() const { return nonSurveilles_.load(); }

 private:
  Surveillance(EtatsDesFichiers& etats, Descripteur inotify, Descripteur reveil);

  // Watches `depart` and every folder under it; with `signaler`, reports every item found
  // as written (it appeared before its folder was watched).
  void ajouterArbre(const std::string& depart, bool signaler);
  // Stops watching `chemin` and every folder under it.
  void retirerArbre(const std::string& chemin);
  // Watches every root that is not watched, and waits for those that are missing.
  void surveillerLesRacines(bool signaler);
  void boucle();
  void traiter(int wd, std::uint32_t masque, std::string_view nom);

  EtatsDesFichiers& etats_;
  const Descripteur inotify_;
  const Descripteur reveil_;  // eventfd that ends the thread
  std::atomic<std::size_t> nonSurveilles_{0};
  // Watched folders by watch descriptor: filled before the thread starts, then the
  // thread's alone.
  std::unordered_map<int, std::string> dossiers_;
  // Folders above missing roots, watched for creations only, by watch descriptor (a
  // descriptor may be in both maps when such a folder is itself under a root).
  std::unordered_map<int, std::string> guets_;
  std::thread fil_;
};

}  // namespace mirune
