// Requests and their answers: numbering, writing, time-outs; and the menu gestures kept
// until a connection is accepted.
#include <sys/socket.h>

#include <vector>

#include "link/duree.h"
#include "link/lien.h"

namespace mirune {

void Lien::demander(const Demande& demande, SurReponse reponse) {
  // A callback called from here may release the owner's hold on the link: keep one until
  // the end.
  const auto garde = shared_from_this();
  std::optional<std::string> ligne;
  std::uint64_t id = 0;
  int prise = -1;
  {
    VerrouTenu tenu(verrou_);
    id = prochain_++;  // used even when the request goes no further
    // Until the checked process has spoken, the connection may not be its own: only the
    // state request, which reveals nothing, goes out.
    if (fd_ >= 0 && (confirme_ || demande.mot() == "etat")) ligne = demande.ligne(id);
    if (ligne) {
      attentes_.emplace(id, std::move(reponse));
      prise = fd_;
    }
  }
  if (!ligne) {  // no connection, one not confirmed yet, or a request that breaks a limit
    if (reponse) reponse(std::nullopt);
    return;
  }
  if (!ecrire(*ligne, prise)) {
    // The connection is lost (ecrire shut it down). Its reader ends it on its own thread,
    // once the line it may be delivering is out, and that end answers this request with
    // every other pending one. Ending it here instead could overtake an answer the reader
    // is handing over, and the owner would then see the answer after the end.
    return;
  }
  file_.asyncApres(dureeDe(reglages_.delaiReponse),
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
  if (surSansReponse) surSansReponse(mot, chemins);
  if (attente) attente(std::nullopt);
}

// The lock is held for the whole write: lines never interleave, and the connection cannot
// be replaced or its descriptor closed while a line is going out. A failed write shuts the
// socket down, still under the lock, so that its reader sees the end of the stream and
// ends the connection.
bool Lien::ecrire(std::string_view octets, int prise) {
  VerrouTenu tenu(verrou_);
  if (prise < 0 || prise != fd_) return false;
  while (!octets.empty()) {
    // No retry: an interrupted call, a socket that did not drain within the send time-out
    // and a peer that has gone all fail the write. MSG_NOSIGNAL turns the last into EPIPE
    // instead of SIGPIPE.
    const ssize_t ecrits = ::send(prise, octets.data(), octets.size(), MSG_NOSIGNAL);
    if (ecrits <= 0) {
      ::shutdown(prise, SHUT_RDWR);
      return false;
    }
    octets.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  return true;
}

void Lien::confier(Demande demande, double pendant) {
  {
    VerrouTenu tenu(verrou_);
    const auto echeance = std::chrono::system_clock::now() + dureeDe(pendant);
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
    planifier(0);  // does nothing when an attempt is already scheduled or the link stopped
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
    const auto maintenant = std::chrono::system_clock::now();
    for (auto& [mot, confie] : confies_) {
      if (gestesEnAttente(confie, maintenant)) aEnvoyer.push_back(std::move(confie.demande));
    }
    confies_.clear();  // the expired ones too
  }
  for (const Demande& demande : aEnvoyer) {
    // The answer only tells the owner that the gesture went; held weakly like all else.
    demander(demande, [faible = weak_from_this(), mot = std::string(demande.mot()),
                       chemins = static_cast<std::int64_t>(demande.chemins().size())](
                          std::optional<Reponse> reponse) {
      const auto moi = faible.lock();
      if (moi && reponse && moi->surGesteRecu) moi->surGesteRecu(mot, chemins);
    });
  }
}

std::size_t Lien::garderLesGestesEnAttente() {
  const auto maintenant = std::chrono::system_clock::now();
  std::erase_if(confies_,
                [&](const auto& entree) { return !gestesEnAttente(entree.second, maintenant); });
  return confies_.size();
}

bool Lien::gestesEnAttente(const Confie& confie, std::chrono::system_clock::time_point maintenant) {
  return confie.echeance > maintenant;  // a deadline equal to now has passed
}

}  // namespace mirune
