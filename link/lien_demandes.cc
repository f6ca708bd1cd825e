// Requests and the table of their pending answers, `attentes_`, whose whole life is here.
// An entry is made when a request's line is queued (demander) and taken out by the first of:
// its answer (repondre, on the reader thread), its time-out (expirer, on the link's queue),
// the end of its connection (prendreLesAttentes, from fermer). Whoever takes it out calls it,
// after the lock: each request is answered exactly once.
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
    // Until the checked process has spoken, the connection may not be its own: only the
    // state request, which reveals nothing, goes out.
    relie = fd_ >= 0 && (confirme_ || demande.mot() == "etat");
  }
  // Built without the lock: a line of 256 long paths takes a while.
  std::optional<std::string> ligne;
  if (relie) ligne = demande.ligne(id);
  bool confiee = false;
  if (ligne) {
    VerrouTenu tenu(verrou_);
    // The connection may have changed meanwhile: the line goes to the one up now, if any.
    if (fd_ >= 0 && (confirme_ || demande.mot() == "etat")) {
      attentes_.emplace(id, std::move(reponse));
      // The writer waits only while nothing is queued; the writer of an ended connection may
      // wait there too, hence all.
      if (sortie_.empty()) aEcrire_.reveillerTous();
      sortie_.push_back(std::move(*ligne));
      confiee = true;
    }
  }
  if (!confiee) {  // no connection, one not confirmed yet, or a request that breaks a limit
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

bool Lien::prendreLAttente(std::uint64_t id, SurReponse& attente) {
  VerrouTenu tenu(verrou_);
  const auto entree = attentes_.find(id);
  if (entree == attentes_.end()) return false;
  attente = std::move(entree->second);
  attentes_.erase(entree);
  return true;
}

void Lien::expirer(std::uint64_t id, const std::string& mot, std::int64_t chemins) {
  SurReponse attente;
  if (!prendreLAttente(id, attente)) return;  // answered, or its connection ended
  if (rappels_.surSansReponse) rappels_.surSansReponse(mot, chemins);
  if (attente) attente(std::nullopt);
}

void Lien::repondre(std::uint64_t id, const Reponse& reponse) {
  SurReponse attente;
  // An identifier with no entry was answered too late, or never asked: ignored.
  if (!prendreLAttente(id, attente)) return;
  if (attente) attente(reponse);
}

Lien::Attentes Lien::prendreLesAttentes() {
  Attentes prises;
  prises.swap(attentes_);
  return prises;
}

void Lien::repondreRien(Attentes& attentes) {
  for (auto& [id, attente] : attentes) {
    if (attente) attente(std::nullopt);
  }
}

}  // namespace mirune
