// Requests and their answers: numbering, queueing, time-outs; and the menu gestures kept
// until a connection is accepted.
#include <vector>

#include "link/lien.h"

namespace mirune {

void Lien::demander(const Demande& demande, SurReponse reponse) {
  // A callback called from here may release the owner's hold on the link: keep one until
  // the end.
  const auto garde = shared_from_this();
  std::uint64_t id = 0;
  bool relie = false;
  {
    VerrouTenu tenu(verrou_);
    id = prochain_++;  // used even when the request goes no further
    relie = fd_ >= 0;
  }
  // Built without the lock: a line of 256 long paths takes a while.
  std::optional<std::string> ligne;
  if (relie) ligne = demande.ligne(id);
  bool confiee = false;
  if (ligne) {
    VerrouTenu tenu(verrou_);
    // The connection may have changed meanwhile: the line goes to the one up now, if any.
    if (fd_ >= 0) {
      attentes_.emplace(id, std::move(reponse));
      sortie_.push_back(std::move(*ligne));
      aEcrire_.reveillerTous();  // the writer of an ended connection may wait there too
      confiee = true;
    }
  }
  if (!confiee) {  // no connection, or a request that breaks a protocol limit
    if (reponse) reponse(std::nullopt);
    return;
  }
  // Its time starts now, while its line waits to go out: the application has `delaiReponse`
  // from the request, whatever the state of the socket.
  file_.asyncApres(reglages_.delaiReponse,
                   [faible = weak_from_this(), id, mot = std::string(demande.mot()),
                    chemins = static_cast<std::int64_t>(demande.chemins().size())] {
                     if (const auto lien = faible.lock()) lien->expirer(id, mot, chemins);
                   });
}

void Lien::expirer(std::uint64_t id, const std::string& mot, std::int64_t chemins) {
  SurReponse attente;
  {
    VerrouTenu tenu(verrou_);
    const auto entree = attentes_.find(id);
    if (entree == attentes_.end()) return;  // answered, or its connection ended
    attente = std::move(entree->second);
    attentes_.erase(entree);
  }
  if (rappels_.surSansReponse) rappels_.surSansReponse(mot, chemins);
  if (attente) attente(std::nullopt);
}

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
    if (fd_ < 0) return;
    const auto maintenant = horloge_->maintenant();
    for (auto& [mot, confie] : confies_) {
      if (gestesEnAttente(confie, maintenant)) aEnvoyer.push_back(std::move(confie.demande));
    }
    confies_.clear();  // the expired ones too
  }
  for (const Demande& demande : aEnvoyer) demander(demande, nullptr);  // answer ignored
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
