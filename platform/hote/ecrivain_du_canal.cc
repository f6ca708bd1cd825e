/*
 * Lets any thread queue lines under verrou_ while one worker thread drains the queue in batches
 * and writes them with the lock released. rompre empties the queue and shuts the socket both ways.
 * terminer lets the worker finish for a bounded time, then joins it, so it must run before the
 * descriptor is closed.
 */
#include "platform/hote/ecrivain_du_canal.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "platform/base/envoi.h"
#include "platform/base/fil.h"

namespace mirune {
namespace {}  // namespace

// fil_ is declared last, so the worker starts only once the lock, the condition and the queue
// exist.
EcrivainDuCanal::EcrivainDuCanal(int fd, std::size_t enAttenteMax)
    : fd_(fd), enAttenteMax_(enAttenteMax), fil_([this] { boucle(); }) {}

EcrivainDuCanal::~EcrivainDuCanal() { terminer(std::chrono::steady_clock::duration::zero()); }

void EcrivainDuCanal::envoyer(std::string ligne) {
  // The line feed is added before the size check, so it counts against the limit: a 100-character
  // line takes 101 bytes.
  ligne.push_back('\n');
  VerrouTenu tenu(verrou_);
  if (fin_ || rompu_) return;
  // enAttente_ is only raised after this check passes and never exceeds enAttenteMax_, so the
  // subtraction cannot wrap. Comparing against what room is left also avoids overflowing
  // enAttente_ + size.
  if (ligne.size() > enAttenteMax_ - enAttente_) {
    if (!rompu_) deborde_ = true;
    rompre();
    return;
  }
  enAttente_ += ligne.size();
  lignes_.push_back(std::move(ligne));
  condition_.reveillerTous();
}

// Both calls to rompre hold the lock. The wake-up lets terminer and the worker re-check the now
// empty queue.
void EcrivainDuCanal::rompre() {
  if (rompu_) return;
  rompu_ = true;
  lignes_.clear();
  enAttente_ = 0;
  ::shutdown(fd_, SHUT_RDWR);
  condition_.reveillerTous();
}

bool EcrivainDuCanal::rompu() const {
  VerrouTenu tenu(verrou_);
  return rompu_;
}

bool EcrivainDuCanal::deborde() const {
  VerrouTenu tenu(verrou_);
  return deborde_;
}

void EcrivainDuCanal::boucle() {
  nommerLeFilCourant("cloud.mirune.finder.hote.ecriture");
  verrou_.prendre();
  for (;;) {
    while (lignes_.empty() && !fin_) condition_.attendre(verrou_);
    // The loop leaves only once fin_ is set and the queue is empty, so lines queued before
    // terminer are still written.
    if (lignes_.empty()) break;  // fin_ and nothing left
    std::deque<std::string> lot;
    // Taking the whole queue lets envoyer keep queueing during the write. enAttente_ then restarts
    // at 0, so the limit counts only bytes not yet taken.
    lot.swap(lignes_);
    enAttente_ = 0;
    // enVol_ lets terminer wait for the batch that is being written, which is no longer in
    // lignes_.
    enVol_ = true;
    verrou_.rendre();
    // Written without the lock: the peer may be slow to read.
    bool reussi = true;
    for (const std::string& ligne : lot) {
      reussi = envoyerTout(fd_, ligne);
      if (!reussi) break;
    }
    lot.clear();
    verrou_.prendre();
    enVol_ = false;
    // A failed write also drops the lines queued while this batch was being written.
    if (!reussi) rompre();
    condition_.reveillerTous();
  }
  verrou_.rendre();
}

void EcrivainDuCanal::terminer(std::chrono::steady_clock::duration delai) {
  {
    VerrouTenu tenu(verrou_);
    fin_ = true;
    condition_.reveillerTous();
    const auto echeance = std::chrono::steady_clock::now() + delai;
    // With a zero delay, as from the destructor, the deadline has already passed, so there is no
    // wait at all.
    while ((!lignes_.empty() || enVol_) && std::chrono::steady_clock::now() < echeance) {
      condition_.attendreJusqua(verrou_, echeance);
    }
    if (!lignes_.empty() || enVol_) {
      // A peer that does not read: end the blocked write and drop the rest.
      lignes_.clear();
      enAttente_ = 0;
      ::shutdown(fd_, SHUT_WR);
    }
  }
  // The first call joins the thread; later calls find it no longer joinable.
  if (fil_.joinable()) fil_.join();
}

}  // namespace mirune
