/*
 * Serves the application's listening socket with one accepting thread, one reader thread per
 * connection and one write queue per connection. `demarrer` makes an eventfd for waking the
 * accepting thread, then starts `accepter`, which polls the socket and the eventfd, accepts
 * clients and reaps connections whose reader has set `finie`. Readers cut their input into
 * requests, call the handler and queue each answer through `envoyer`; `diffuser` queues a line on
 * every connection not yet ended. `arreter` sets `arret_` under the lock, wakes and joins the
 * accepting thread, then shuts down and joins every reader.
 */
#include "app/serveur.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "app/lignes.h"
#include "platform/base/envoi.h"
#include "platform/base/fil.h"
#include "protocol/decoupeur.h"

namespace mirune {
namespace {

// A line may span reads, so each chunk goes to the Decoupeur rather than being parsed alone.
constexpr std::size_t kTailleDeLecture = 65536;

}  // namespace

Serveur::Connexion::Connexion(Descripteur prise)
    : fd(std::move(prise)), envoi("cloud.mirune.bureau.envoi") {}

std::variant<std::unique_ptr<Serveur>, int> Serveur::demarrer(PriseDEcoute prise, Traiteur traiteur,
                                                              Reglages reglages) {
  // Non-blocking, so neither `reveiller`'s write nor `accepter`'s read ever blocks. Wakes made
  // before a read add up in the counter and are consumed by that one read.
  Descripteur reveil(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!reveil.valide()) return errno;
  std::unique_ptr<Serveur> serveur(
      new Serveur(std::move(prise), std::move(traiteur), reglages, std::move(reveil)));
  // Started only once the unique_ptr owns the server, so the raw pointer the thread holds stays
  // valid until `arreter` (also run by the destructor) joins it.
  serveur->accepteur_ = std::thread([s = serveur.get()] { s->accepter(); });
  return serveur;
}

Serveur::Serveur(PriseDEcoute prise, Traiteur traiteur, Reglages reglages, Descripteur reveil)
    : traiteur_(std::move(traiteur)),
      reglages_(reglages),
      chemin_(prise.chemin()),
      reveil_(std::move(reveil)),
      prise_(std::move(prise)) {}

Serveur::~Serveur() { arreter(); }

void Serveur::reveiller() {
  const std::uint64_t un = 1;
  if (::write(reveil_.get(), &un, sizeof(un)) < 0) {
    // Fails only when the counter is full: the thread has been woken already.
  }
}

void Serveur::accepter() {
  nommerLeFilCourant("cloud.mirune.bureau.ecoute");
  int attente = -1;  // milliseconds; bounded only after running out of descriptors
  for (;;) {
    pollfd attentes[2] = {{prise_.descripteur(), POLLIN, 0}, {reveil_.get(), POLLIN, 0}};
    const int pret = ::poll(attentes, 2, attente);
    // Any poll error other than EINTR ends the accepting thread for good. On EINTR the revents
    // stay at the 0 set above, and the loop polls again.
    if (pret < 0 && errno != EINTR) return;
    // The 100 ms bound is used for a single wait only.
    attente = -1;
    if (attentes[1].revents != 0) {
      std::uint64_t compte = 0;
      if (::read(reveil_.get(), &compte, sizeof(compte)) < 0) {
        // EAGAIN: woken already.
      }
      {
        VerrouTenu tenu(verrou_);
        // `arret_` is looked at only on a wake, so stopping needs `reveiller` after it is set, as
        // `arreter` does.
        if (arret_) return;
      }
      // Readers wake this thread as they end, so ended connections are reaped promptly.
      recolter();
    }
    if ((attentes[0].revents & POLLIN) == 0) continue;

    Descripteur client(::accept4(prise_.descripteur(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valide()) {
      // Out of descriptors or memory: the connection stays queued; look again later
      // rather than spin on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) attente = 100;
      continue;
    }
    // delaiEnvoi is split for SO_SNDTIMEO: 2000 ms gives {2, 0} and 200 ms gives {0, 200000}. A
    // write blocked that long then fails, and `envoyer` turns that failure into a shutdown.
    const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(reglages_.delaiEnvoi);
    const timeval delai{
        static_cast<time_t>(secondes.count()),
        static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(reglages_.delaiEnvoi - secondes)
                .count())};
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &delai, sizeof(delai));

    // Reaping first keeps ended connections from counting against connexionsMax.
    recolter();
    VerrouTenu tenu(verrou_);
    if (arret_) return;
    if (connexions_.size() >= reglages_.connexionsMax) continue;  // closed at once
    auto connexion = std::make_shared<Connexion>(std::move(client));
    // The reader holds a raw pointer. connexions_ (or `arreter`'s local list) keeps the Connexion
    // alive until that reader is joined.
    connexion->lecteur = std::thread([this, c = connexion.get()] { lire(*c); });
    connexions_.push_back(std::move(connexion));
  }
}

// Ended connections are moved out under the lock but joined outside it, so `diffuser` and
// `connexions` callers never wait on a join. Each connection is destroyed when `finies` goes,
// after its join.
void Serveur::recolter() {
  std::vector<std::shared_ptr<Connexion>> finies;
  {
    VerrouTenu tenu(verrou_);
    for (auto it = connexions_.begin(); it != connexions_.end();) {
      if ((*it)->finie.load()) {
        finies.push_back(std::move(*it));
        it = connexions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& connexion : finies) connexion->lecteur.join();
}

void Serveur::lire(Connexion& connexion) {
  nommerLeFilCourant("cloud.mirune.bureau.lecture");
  Decoupeur decoupeur;
  LecteurDeDemandes lecteur;
  std::string tampon(kTailleDeLecture, '\0');
  for (;;) {
    const ssize_t lus = ::read(connexion.fd.get(), tampon.data(), tampon.size());
    if (lus < 0 && errno == EINTR) continue;
    // Zero bytes means the peer closed, or a shutdown from `envoyer` or `arreter` ended the
    // connection.
    if (lus <= 0) break;
    auto lignes = decoupeur.ajouter(std::string_view(tampon.data(), static_cast<std::size_t>(lus)));
    if (!lignes) break;  // a line too long: the stream has lost its framing
    for (const std::string& ligne : *lignes) {
      const std::optional<DemandeRecue> demande = lecteur.lire(ligne);
      if (!demande) continue;
      // With no handler set, no request gets an answer.
      const std::optional<Reponse> reponse = traiteur_ ? traiteur_(demande->demande) : std::nullopt;
      if (!reponse) continue;
      std::optional<std::string> texte = ligneDeReponse(demande->id, *reponse);
      if (texte) envoyer(connexion, std::move(*texte));
    }
  }
  // Ended before the extension can see it, so that a connection made once it has seen
  // the end is never refused for this one. The descriptor is closed when reaped.
  connexion.finie.store(true);
  ::shutdown(connexion.fd.get(), SHUT_RDWR);
  // Wakes the accepting thread so it reaps and joins this reader.
  reveiller();
}

void Serveur::envoyer(Connexion& connexion, std::string ligne) {
  // The descriptor outlives the queue, which is destroyed first with its connection.
  connexion.envoi.async([fd = connexion.fd.get(), ligne = std::move(ligne)] {
    // The task captures only the descriptor number. After a failure, including the send timeout,
    // the shutdown makes the reader's read return 0.
    if (!envoyerTout(fd, ligne)) ::shutdown(fd, SHUT_RDWR);  // its reader then ends it
  });
}

// The list is copied under the lock and the lines are queued outside it, so no lock is held while
// queuing.
void Serveur::diffuser(const std::string& ligne) {
  std::vector<std::shared_ptr<Connexion>> ouvertes;
  {
    VerrouTenu tenu(verrou_);
    ouvertes = connexions_;
  }
  for (const auto& connexion : ouvertes) {
    if (!connexion->finie.load()) envoyer(*connexion, ligne);
  }
}

std::size_t Serveur::connexions() const {
  VerrouTenu tenu(verrou_);
  std::size_t ouvertes = 0;
  for (const auto& connexion : connexions_) {
    // A connection that has ended but is not yet reaped is not counted.
    if (!connexion->finie.load()) ++ouvertes;
  }
  return ouvertes;
}

// The accepting thread is joined before connexions_ is emptied, so no connection can be added
// after the swap. A second call finds the thread joined and the list empty.
void Serveur::arreter() {
  {
    VerrouTenu tenu(verrou_);
    arret_ = true;
  }
  reveiller();
  if (accepteur_.joinable()) accepteur_.join();

  std::vector<std::shared_ptr<Connexion>> toutes;
  {
    VerrouTenu tenu(verrou_);
    toutes.swap(connexions_);
  }
  // Every connection is shut down before any join, so blocked readers all end at once rather than
  // one after another.
  for (const auto& connexion : toutes) ::shutdown(connexion->fd.get(), SHUT_RDWR);
  for (const auto& connexion : toutes) connexion->lecteur.join();
  // Readers are joined, so destroying the connections (each queue, then its descriptor) is now
  // possible.
  toutes.clear();
  prise_.fermer();
}

}  // namespace mirune
