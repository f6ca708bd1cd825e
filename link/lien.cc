// The link's life cycle: scheduling, the connection attempt, the reader of a connection,
// the end of a connection and the reporting of states.
#include "link/lien.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "link/duree.h"
#include "platform/base/fil.h"
#include "protocol/decoupeur.h"
#include "protocol/protocole.h"

namespace mirune {
namespace {

constexpr std::string_view etiquetteDeLaFile = "cloud.mirune.finder.lien";
constexpr std::string_view etiquetteDuLecteur = "cloud.mirune.finder.lecture";
constexpr std::size_t tailleDeLecture = 65536;
// Retry delay of failed attempts while an entrusted gesture waits for a connection.
constexpr double relanceDesGestes = 0.5;

}  // namespace

std::shared_ptr<Lien> Lien::creer(Reglages reglages) {
  return std::make_shared<Lien>(Cle(), std::move(reglages));
}

Lien::Lien(Cle, Reglages reglages)
    : reglages_(std::move(reglages)), file_(std::string(etiquetteDeLaFile)) {}

Lien::~Lien() {
  {
    VerrouTenu tenu(verrou_);
    arrete_ = true;  // nothing may be scheduled from here on
  }
  // A connection is always held by its reader, which holds the link: one can be up here
  // only if its reader never started. Ending it answers whatever still waits.
  fermer(std::nullopt);
}

void Lien::demarrer() { planifier(0); }

void Lien::arreter() {
  const auto garde = shared_from_this();  // a callback may release the owner's hold
  {
    VerrouTenu tenu(verrou_);
    arrete_ = true;
  }
  fermer(std::nullopt);
}

bool Lien::connecte() const {
  VerrouTenu tenu(verrou_);
  return fd_ >= 0 && confirme_;
}

void Lien::planifier(double secondes) {
  {
    VerrouTenu tenu(verrou_);
    if (arrete_ || planifie_ || fd_ >= 0) return;
    if (enFermeture_) {
      differe_ = std::min(differe_.value_or(secondes), secondes);
      return;
    }
    planifie_ = true;
  }
  file_.asyncApres(dureeDe(secondes), [faible = weak_from_this()] {
    if (const auto lien = faible.lock()) lien->tenter();
  });
}

void Lien::tenter() {
  {
    VerrouTenu tenu(verrou_);
    planifie_ = false;
    // An attempt scheduled before arreter(), or while another one was connecting, has
    // nothing left to do: connecting again would leave a second connection behind.
    if (arrete_ || fd_ >= 0) return;
  }

  Prise prise = connecter(reglages_.dossier, Protocole::nomPrise, reglages_.delaiEnvoi);
  // On failure the next attempt is scheduled before the state is reported: whoever sees the
  // state (and entrusts a gesture on it) finds that attempt already due, and cannot bring
  // it forward.
  if (const auto* erreur = std::get_if<ErreurPrise>(&prise)) {
    std::size_t restants = 0;
    {
      VerrouTenu tenu(verrou_);
      restants = garderLesGestesEnAttente();
    }
    planifier(restants > 0 ? relanceDesGestes : reglages_.cadence);
    noterEtat(etat(*erreur));
    return;
  }

  Descripteur connectee = std::move(std::get<Descripteur>(prise));
  auto pair = verifierLePair(connectee.get(), reglages_.exigence);
  if (!pair) {
    connectee.fermer();
    planifier(reglages_.apresRefus);
    noterEtat(EtatDuLien::refuse());
    return;
  }

  const int fd = connectee.get();
  {
    VerrouTenu tenu(verrou_);
    if (arrete_) return;  // stopped while connecting: the socket closes unused
    fd_ = fd;
    confirme_ = false;
  }
  // The connection is reported made before its reader starts: a peer that ends it at once
  // is then reported gone after it was reported there, never before (which would leave the
  // owner believing in a connection that no longer exists). Whatever it sends meanwhile
  // waits in the socket for the reader.
  noterEtat(EtatDuLien::relie());
  if (surConnexion) surConnexion(true);
  // The entrusted gestures go once the checked process has spoken (confirmer()).
  lancerLecteur(std::move(connectee), std::move(*pair));
}

// The reader thread owns the socket and a strong hold on the link for the life of the
// connection. It is detached: nobody joins it, so the link may be released from it.
bool Lien::lancerLecteur(Descripteur prise, PairVerifie pair) {
  struct Lecture {
    std::shared_ptr<Lien> lien;
    Descripteur prise;
    PairVerifie pair;
  };
  const int fd = prise.get();
  auto lecture =
      std::make_unique<Lecture>(Lecture{shared_from_this(), std::move(prise), std::move(pair)});

  pthread_attr_t attributs;
  pthread_attr_init(&attributs);
  pthread_attr_setdetachstate(&attributs, PTHREAD_CREATE_DETACHED);
  pthread_t fil{};
  const int erreur = pthread_create(
      &fil, &attributs,
      [](void* brut) -> void* {
        std::unique_ptr<Lecture> proprio(static_cast<Lecture*>(brut));
        nommerLeFilCourant(etiquetteDuLecteur);
        proprio->lien->lire(proprio->prise.get(), proprio->pair);
        proprio->prise.fermer();  // closed only after fermer() let go of the number
        proprio->lien.reset();    // may be the last hold: the link ends on this thread
        return nullptr;
      },
      lecture.get());
  pthread_attr_destroy(&attributs);
  if (erreur == 0) {
    lecture.release();  // now the thread's
    return true;
  }
  // No thread: end the connection as if its reader had seen the end of the stream.
  lecture->lien.reset();
  fermer(fd);
  return false;  // `lecture` closes the socket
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
    if (lecture.cas != PairVerifie::Lecture::Cas::octets) break;  // end of stream, or any error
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
}

void Lien::livrer(const Message& message) {
  if (const auto* poussee = message.poussee()) {
    if (surPoussee) surPoussee(poussee->gen, poussee->racines, poussee->pret);
    return;
  }
  const auto* reponse = message.reponse();
  if (reponse == nullptr) return;
  SurReponse attente;
  bool trouvee = false;
  {
    VerrouTenu tenu(verrou_);
    if (const auto entree = attentes_.find(reponse->id); entree != attentes_.end()) {
      attente = std::move(entree->second);
      attentes_.erase(entree);
      trouvee = true;
    }
  }
  // An identifier with no entry was answered too late, or never asked: ignored.
  if (trouvee && attente) attente(reponse->reponse);
}

void Lien::fermer(std::optional<int> seulement, bool refus) {
  int prise = -1;
  bool arrete = false;
  std::map<std::uint64_t, SurReponse> enAttente;
  {
    VerrouTenu tenu(verrou_);
    if (seulement && *seulement != fd_) return;  // an older connection, already ended
    prise = fd_;
    fd_ = -1;
    confirme_ = false;
    enAttente.swap(attentes_);
    arrete = arrete_;
    if (prise >= 0) enFermeture_ = true;
    // Under the lock: the reader closes the descriptor only after its own fermer() has
    // taken the lock, so the number cannot name another file yet.
    if (prise >= 0) ::shutdown(prise, SHUT_RDWR);
  }
  for (auto& [id, attente] : enAttente) {
    if (attente) attente(std::nullopt);
  }
  if (prise < 0) return;
  noterEtat(refus ? EtatDuLien::refuse() : EtatDuLien::coupe());
  if (surConnexion) surConnexion(false);
  std::optional<double> differe;
  {
    VerrouTenu tenu(verrou_);
    enFermeture_ = false;
    differe = std::exchange(differe_, std::nullopt);
  }
  // After a refusal, as after a refused check, nothing brings the next attempt forward.
  const double delai = refus ? reglages_.apresRefus
                             : std::min(differe.value_or(reglages_.cadence), reglages_.cadence);
  if (!arrete) planifier(delai);
}

void Lien::noterEtat(const EtatDuLien& etat) {
  std::optional<EtatDuLien> nouveau;
  {
    VerrouTenu tenu(verrou_);
    nouveau = chroniqueur_.noter(etat);
  }
  if (nouveau && surEtat) surEtat(*nouveau);
}

}  // namespace mirune
