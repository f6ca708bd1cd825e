// The two threads of a connection: the reader, which reads the application's lines and hands
// them over, and the writer, which sends the request lines that demander() queues. Neither
// waits for the other, nor does any caller of the link wait for either: they meet only under
// the link's lock, which nobody holds across a read or a write.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "link/lien.h"
#include "platform/base/fil.h"
#include "platform/base/tache.h"
#include "protocol/decoupeur.h"

namespace mirune {
namespace {

constexpr std::string_view etiquetteDuLecteur = "cloud.mirune.finder.lecture";
constexpr std::string_view etiquetteDeLEcrivain = "cloud.mirune.finder.ecriture";
constexpr std::size_t tailleDeLecture = 65536;
constexpr std::size_t lignesParEnvoi = 64;  // lines given to one sendmsg()

// Starts a detached thread named `etiquette` that runs `corps`, then destroys it; false when
// no thread could be made (`corps` is then destroyed here).
bool lancerUnFil(std::string_view etiquette, Tache corps) {
  struct Depart {
    std::string etiquette;
    Tache corps;
  };
  auto depart = std::make_unique<Depart>(Depart{std::string(etiquette), std::move(corps)});
  pthread_attr_t attributs;
  pthread_attr_init(&attributs);
  pthread_attr_setdetachstate(&attributs, PTHREAD_CREATE_DETACHED);
  pthread_t fil{};
  const int erreur = pthread_create(
      &fil, &attributs,
      [](void* brut) -> void* {
        std::unique_ptr<Depart> proprio(static_cast<Depart*>(brut));
        nommerLeFilCourant(proprio->etiquette);
        proprio->corps();
        return nullptr;  // the captures go here, possibly the last hold on the link
      },
      depart.get());
  pthread_attr_destroy(&attributs);
  if (erreur != 0) return false;
  depart.release();  // now the thread's
  return true;
}

// Writes `lignes` on `prise`, emptying it as lines go out. Each line has `delai` in all, from
// the moment the line before it is out (or the first one starts), however the socket drains
// meanwhile: a line not out by then fails the whole write. False on any failure.
bool envoyerLesLignes(int prise, std::deque<std::string>& lignes, Lien::Duree delai) {
  using Horloge = std::chrono::steady_clock;
  auto echeance = Horloge::now() + delai;
  std::size_t dejaEnvoyes = 0;  // bytes of the first line already out
  while (!lignes.empty()) {
    std::array<iovec, lignesParEnvoi> morceaux{};
    std::size_t nombre = 0;
    for (; nombre < lignes.size() && nombre < morceaux.size(); ++nombre) {
      std::string& ligne = lignes[nombre];
      const std::size_t debut = nombre == 0 ? dejaEnvoyes : 0;
      morceaux[nombre] = iovec{ligne.data() + debut, ligne.size() - debut};
    }
    msghdr message{};
    message.msg_iov = morceaux.data();
    message.msg_iovlen = nombre;
    // MSG_NOSIGNAL: a peer that has gone is EPIPE, not SIGPIPE.
    const ssize_t envoyes = ::sendmsg(prise, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (envoyes > 0) {
      auto reste = static_cast<std::size_t>(envoyes);
      bool ligneFinie = false;
      while (reste > 0) {
        const std::size_t dansLaPremiere = lignes.front().size() - dejaEnvoyes;
        if (reste < dansLaPremiere) {
          dejaEnvoyes += reste;
          break;
        }
        reste -= dansLaPremiere;
        lignes.pop_front();
        dejaEnvoyes = 0;
        ligneFinie = true;
      }
      if (ligneFinie) echeance = Horloge::now() + delai;  // the next line starts now
      continue;
    }
    if (envoyes < 0 && errno == EINTR) continue;  // a signal is no failure
    if (envoyes < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto reste = std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now());
      if (reste <= std::chrono::milliseconds::zero()) return false;
      pollfd attente{prise, POLLOUT, 0};
      const int pret = ::poll(
          &attente, 1,
          static_cast<int>(std::min<std::int64_t>(reste.count(), std::numeric_limits<int>::max())));
      if (pret < 0 && errno != EINTR) return false;
      continue;  // ready, interrupted, or the deadline has come: the next send says which
    }
    return false;  // the peer has gone, the socket was shut down, or any other error
  }
  return true;
}

}  // namespace

bool Lien::lancerLesFils(Descripteur connectee, PairVerifie pair) {
  // Shared by the two threads, and closed when the last of them lets it go: never before
  // the reader's fermer() has let go of the number, so that it cannot name another file while
  // the link may still use it.
  const auto prise = std::make_shared<const Descripteur>(std::move(connectee));
  const int fd = prise->get();
  const bool lances =
      lancerUnFil(etiquetteDeLEcrivain,
                  [lien = shared_from_this(), prise] { lien->ecrire(prise->get()); }) &&
      lancerUnFil(etiquetteDuLecteur, [lien = shared_from_this(), prise, pair = std::move(pair)] {
        lien->lire(prise->get(), pair);
      });
  // Without its threads the connection ends as if its reader had seen the end of the stream;
  // a writer already started sees that end and stops.
  if (!lances) fermer(fd);
  return lances;
}

void Lien::lire(int prise, const PairVerifie& pair) {
  Decoupeur decoupeur;
  LecteurDeMessages lecteur;
  std::string tampon(tailleDeLecture, '\0');
  bool confirme = false;
  bool refus = false;
  while (true) {
    // Only bytes written by the checked process are read (platform/signature/pair_verifie.h).
    const auto lecture = pair.lire(prise, tampon.data(), tampon.size());
    if (lecture.cas == PairVerifie::Lecture::Cas::etranger) {
      refus = true;  // someone else speaks on the connection: the peer is not what was checked
      break;
    }
    if (lecture.cas != PairVerifie::Lecture::Cas::octets) break;  // end of stream, or an error
    auto lignes = decoupeur.ajouter(std::string_view(tampon.data(), lecture.taille));
    if (!lignes) break;  // a line over the protocol's limit: the stream is lost
    if (!confirme && !lignes->empty()) {
      confirme = true;
      confirmer(prise);
    }
    for (const std::string& ligne : *lignes) {
      if (const auto message = lecteur.lire(ligne)) livrer(*message);
    }
  }
  fermer(prise, refus);
}

// The first line from the checked process: the connection is the application's. What
// waited for it goes out now, before that line is delivered.
void Lien::confirmer(int prise) {
  {
    VerrouTenu tenu(verrou_);
    if (fd_ != prise) return;
    confirme_ = true;
  }
  envoyerLesConfies();
  if (rappels_.surConfirmation) rappels_.surConfirmation();
}

void Lien::livrer(const Message& message) {
  if (const auto* poussee = message.poussee()) {
    if (rappels_.surPoussee) rappels_.surPoussee(poussee->gen, poussee->racines, poussee->pret);
    return;
  }
  if (const auto* reponse = message.reponse()) repondre(reponse->id, reponse->reponse);
}

// The lines are taken under the lock and written without it. A failed write shuts the socket
// down: its reader then sees the end of the stream and ends the connection on its own thread,
// after any answer it is handing over, so that answers and the end reach the owner in order.
void Lien::ecrire(int prise) {
  std::deque<std::string> lignes;
  while (true) {
    Attentes perimees;
    std::optional<SourceDuTemps::Instant> controle;
    {
      VerrouTenu tenu(verrou_);
      while (fd_ == prise && urgentes_.empty() && lots_.empty()) aEcrire_.attendre(verrou_);
      if (fd_ != prise) return;  // the connection has ended: its end answers what is left
      controle = prendreLesLignes(lignes, perimees);
    }
    if (controle) posterLeControle(*controle);
    abandonner(perimees);
    if (!envoyerLesLignes(prise, lignes, reglages_.delaiEnvoi)) {
      ::shutdown(prise, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace mirune
