// The link's life cycle: scheduling, the connection attempt, the end of a connection and
// the reporting of states.
#include "link/lien.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "protocol/protocole.h"

namespace mirune {
namespace {

constexpr std::string_view etiquetteDeLaFile = "cloud.mirune.finder.lien";

}  // namespace

std::shared_ptr<Lien> Lien::creer(Reglages reglages, Rappels rappels,
                                  std::shared_ptr<SourceDuTemps> horloge) {
  return std::make_shared<Lien>(Cle(), std::move(reglages), std::move(rappels), std::move(horloge));
}

Lien::Lien(Cle, Reglages reglages, Rappels rappels, std::shared_ptr<SourceDuTemps> horloge)
    : reglages_(std::move(reglages)),
      rappels_(std::move(rappels)),
      horloge_(std::move(horloge)),
      file_(std::string(etiquetteDeLaFile), horloge_) {}

Lien::~Lien() {
  {
    VerrouTenu tenu(verrou_);
    arrete_ = true;  // nothing may be scheduled from here on
  }
  // A connection is always held by its reader, which holds the link: one can be up here
  // only if its reader never started. Ending it answers whatever still waits.
  fermer(std::nullopt);
}

void Lien::demarrer() { planifier(Duree::zero()); }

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

bool Lien::joint() const {
  VerrouTenu tenu(verrou_);
  return fd_ >= 0;
}

void Lien::planifier(Duree delai, bool apresUnRefus) {
  Essai essai{};
  {
    VerrouTenu tenu(verrou_);
    if (arrete_ || fd_ >= 0) return;
    if (enFermeture_) {  // the end's own attempt is brought forward once the end is out
      differe_ = std::min(differe_.value_or(delai), delai);
      return;
    }
    if (prevu_) return;  // not brought forward
    essai = programmer(delai, apresUnRefus);
  }
  poster(essai);
}

void Lien::avancerLEssai() {
  Essai essai{};
  {
    VerrouTenu tenu(verrou_);
    if (arrete_ || fd_ >= 0) return;
    if (enFermeture_) {  // the end's own attempt comes as soon as the end is out
      differe_ = Duree::zero();
      return;
    }
    if (!prevu_) {
      essai = programmer(Duree::zero());
    } else {
      // A refused listener is not tried again sooner for a gesture: it would be refused again.
      if (prevu_->apresUnRefus) return;
      if (echeanceApres(horloge_->maintenant(), relanceDesGestes) >= prevu_->echeance) return;
      essai = programmer(relanceDesGestes);  // the one scheduled finds itself replaced
    }
  }
  poster(essai);
}

Lien::Essai Lien::programmer(Duree delai, bool apresUnRefus) {
  prevu_ = Essai{echeanceApres(horloge_->maintenant(), delai), ++essais_, apresUnRefus};
  return *prevu_;
}

void Lien::poster(const Essai& essai) {
  file_.asyncApres(essai.echeance - horloge_->maintenant(),
                   [faible = weak_from_this(), numero = essai.numero] {
                     if (const auto lien = faible.lock()) lien->tenter(numero);
                   });
}

void Lien::tenter(std::uint64_t numero) {
  {
    VerrouTenu tenu(verrou_);
    if (!prevu_ || prevu_->numero != numero) return;  // replaced by another attempt
    prevu_.reset();
    // An attempt scheduled before arreter(), or while another one was connecting, has
    // nothing left to do: connecting again would leave a second connection behind.
    if (arrete_ || fd_ >= 0) return;
    // The end of the last connection is still being reported: connecting now could report
    // `relie` before that end is out. The attempt comes as soon as it is.
    if (enFermeture_) {
      differe_ = Duree::zero();
      return;
    }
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
    // A program replaced on disk since it started is the application of before an upgrade,
    // still listening until it is stopped and the new one started: waiting `apresRefus`
    // would keep the badges away long after that. Only the delay differs: it is refused.
    const bool remplace = programmeDuPairRemplace(connectee.get());
    connectee.fermer();
    if (remplace) {
      planifier(reglages_.cadence);
    } else {
      planifier(reglages_.apresRefus, true);
    }
    noterEtat(remplace ? EtatDuLien::remplace() : EtatDuLien::refuse());
    return;
  }

  const int fd = connectee.get();
  {
    VerrouTenu tenu(verrou_);
    if (arrete_) return;  // stopped while connecting: the socket closes unused
    fd_ = fd;
    confirme_ = false;
  }
  // The connection is reported made before its threads start: a peer that ends it at once
  // is then reported gone after it was reported there, never before (which would leave the
  // owner believing in a connection that no longer exists). Whatever it sends meanwhile
  // waits in the socket for the reader.
  noterEtat(EtatDuLien::relie());
  if (rappels_.surConnexion) rappels_.surConnexion(true);
  // The entrusted gestures go once the checked process has spoken (confirmer()).
  lancerLesFils(std::move(connectee), std::move(*pair));
}

void Lien::fermer(std::optional<int> seulement, bool refus) {
  int prise = -1;
  std::optional<Essai> suivant;
  Attentes enAttente;
  {
    VerrouTenu tenu(verrou_);
    if (seulement && *seulement != fd_) return;  // an older connection, already ended
    prise = fd_;
    fd_ = -1;
    confirme_ = false;
    enAttente = prendreLesAttentes();  // the queued lines with them
    aEcrire_.reveillerTous();          // the writer of the connection ends
    if (prise >= 0) {
      enFermeture_ = true;
      // The next attempt is scheduled before the end is reported: whoever sees the end finds
      // it already due. After a refusal, as after a refused check, it waits `apresRefus`,
      // and nothing brings it forward.
      if (!arrete_ && !prevu_) {
        suivant = refus ? programmer(reglages_.apresRefus, true) : programmer(reglages_.cadence);
      }
      // Under the lock: the descriptor is closed only after the reader's own fermer() has
      // taken the lock, so the number cannot name another file yet.
      ::shutdown(prise, SHUT_RDWR);
    }
  }
  if (suivant) poster(*suivant);
  repondreRien(enAttente);
  if (prise < 0) return;
  noterEtat(refus ? EtatDuLien::refuse() : EtatDuLien::coupe());
  if (rappels_.surConnexion) rappels_.surConnexion(false);
  std::optional<Essai> avance;
  {
    VerrouTenu tenu(verrou_);
    enFermeture_ = false;
    // An attempt asked for (or come due) during the end, sooner than the one scheduled,
    // replaces it; after a refusal the next one still waits `apresRefus`.
    if (const auto differe = std::exchange(differe_, std::nullopt); differe && !arrete_) {
      const auto echeance = echeanceApres(horloge_->maintenant(), *differe);
      if (refus) {
        if (!prevu_) avance = programmer(reglages_.apresRefus, true);
      } else if (!prevu_ || echeance < prevu_->echeance) {
        avance = programmer(*differe);
      }
    }
  }
  if (avance) poster(*avance);
}

void Lien::noterEtat(const EtatDuLien& etat) {
  std::optional<EtatDuLien> nouveau;
  {
    VerrouTenu tenu(verrou_);
    nouveau = chroniqueur_.noter(etat);
  }
  if (nouveau && rappels_.surEtat) rappels_.surEtat(*nouveau);
}

}  // namespace mirune
