// The menu gestures entrusted to the link until a connection is accepted: keeping them with
// their deadline, hurrying the next attempt, sending those still waiting.
#include <vector>

#include "link/lien.h"

namespace mirune {

void Lien::confier(Demande demande, Duree pendant) {
  {
    VerrouTenu tenu(verrou_);
    // On the link's clock: setting the wall clock neither shortens nor stretches a gesture's
    // life.
    const auto echeance = echeanceApres(horloge_->maintenant(), pendant);
    std::string mot(demande.mot());
    confies_.insert_or_assign(std::move(mot), Confie{std::move(demande), echeance});
  }
  presser();
}

void Lien::presser() {
  const auto garde = shared_from_this();  // sending may call back, which may release the link
  bool relie = false;
  {
    VerrouTenu tenu(verrou_);
    relie = fd_ >= 0;
  }
  if (relie) {
    envoyerLesConfies();
  } else {
    avancerLEssai();
  }
}

void Lien::envoyerLesConfies() {
  std::vector<Demande> aEnvoyer;
  {
    VerrouTenu tenu(verrou_);
    // Called after a connection was made, that connection may already have ended (its
    // reader runs meanwhile): then the gestures stay for the next one, which that end has
    // already asked for, rather than go to no connection at all.
    // Before the checked process has spoken, they wait too: confirmer() sends them.
    if (fd_ < 0 || !confirme_) return;
    const auto maintenant = horloge_->maintenant();
    for (auto& [mot, confie] : confies_) {
      if (gestesEnAttente(confie, maintenant)) aEnvoyer.push_back(std::move(confie.demande));
    }
    confies_.clear();  // the expired ones too
  }
  for (const Demande& demande : aEnvoyer) {
    // The answer only tells the owner that the gesture went; held weakly like all else.
    demander(demande, [faible = weak_from_this(), mot = std::string(demande.mot()),
                       chemins = static_cast<std::int64_t>(demande.nombreDeChemins())](
                          std::optional<Reponse> reponse) {
      const auto moi = faible.lock();
      if (moi && reponse && moi->rappels_.surGesteRecu) moi->rappels_.surGesteRecu(mot, chemins);
    });
  }
}

std::size_t Lien::garderLesGestesEnAttente() {
  const auto maintenant = horloge_->maintenant();
  std::erase_if(confies_,
                [&](const auto& entree) { return !gestesEnAttente(entree.second, maintenant); });
  return confies_.size();
}

bool Lien::gestesEnAttente(const Confie& confie, SourceDuTemps::Instant maintenant) {
  return confie.echeance > maintenant;  // a deadline equal to now has passed
}

}  // namespace mirune
