// Requests and the table of their pending answers, `attentes_`, whose whole life is here.
// An entry is made when a request's line is queued (demander) and taken out by the first of:
// its answer (repondre, on the reader thread), its time-out (controlerLesEcheances, on the
// link's queue), a line queued too long (prendreLesLignes, on the writer), the end of its
// connection (prendreLesAttentes, from fermer). Whoever takes it out calls it, after the
// lock: each request is answered exactly once.
//
// A request's time counts from the moment its line starts to go out: a line that waits
// behind others (a slow application, a stream of badge batches) does not use up the time
// the application has to answer it. The deadlines of the lines out are kept in order in
// `echeances_`, and one task of the queue at a time waits for the earliest of them.
#include <algorithm>
#include <iterator>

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
      attentes_.emplace(
          id, Attente{std::move(reponse), std::string(demande.mot()),
                      static_cast<std::int64_t>(demande.nombreDeChemins()), std::nullopt});
      // The writer waits only while nothing is queued; the writer of an ended connection may
      // wait there too, hence all.
      if (urgentes_.empty() && lots_.empty()) aEcrire_.reveillerTous();
      // Badge batches come by the hundred after a new generation: a state request or a
      // gesture does not wait behind them.
      auto& file = demande.mot() == "pastilles" ? lots_ : urgentes_;
      file.push_back(Ligne{std::move(*ligne), id,
                           echeanceApres(horloge_->maintenant(), reglages_.delaiReponse)});
      confiee = true;
    }
  }
  if (!confiee && reponse) reponse(std::nullopt);
  // No connection, one not confirmed yet, or a request that breaks a limit.
}

std::optional<SourceDuTemps::Instant> Lien::prendreLesLignes(std::deque<std::string>& lignes,
                                                             Attentes& perimees) {
  const auto maintenant = horloge_->maintenant();
  for (Ligne& ligne : urgentes_) prendreLaLigne(ligne, maintenant, lignes, perimees);
  urgentes_.clear();
  // Expired batches are dropped whatever their number; the others go a few per round.
  std::size_t pris = 0;
  while (!lots_.empty() && pris < lotsParTour) {
    if (prendreLaLigne(lots_.front(), maintenant, lignes, perimees)) ++pris;
    lots_.pop_front();
  }
  // A task is posted only when none waits for a deadline as early as the earliest.
  if (echeances_.empty()) return std::nullopt;
  const auto premiere = echeances_.begin()->first;
  if (controle_ && *controle_ <= premiere) return std::nullopt;
  controle_ = premiere;
  return premiere;
}

bool Lien::prendreLaLigne(Ligne& ligne, SourceDuTemps::Instant maintenant,
                          std::deque<std::string>& lignes, Attentes& perimees) {
  const auto entree = attentes_.find(ligne.id);
  if (entree == attentes_.end()) return false;  // already answered: nothing to write
  if (ligne.limite <= maintenant) {
    // Its time passed while it waited: the application can no longer answer in time.
    perimees.insert(attentes_.extract(entree));
    return false;
  }
  const auto echeance = echeanceApres(maintenant, reglages_.delaiReponse);
  entree->second.echeance = echeance;
  echeances_.emplace(echeance, ligne.id);
  lignes.push_back(std::move(ligne.texte));
  return true;
}

void Lien::posterLeControle(SourceDuTemps::Instant echeance) {
  file_.asyncApres(echeance - horloge_->maintenant(), [faible = weak_from_this()] {
    if (const auto lien = faible.lock()) lien->controlerLesEcheances();
  });
}

void Lien::controlerLesEcheances() {
  Attentes expirees;
  std::optional<SourceDuTemps::Instant> suivante;
  {
    VerrouTenu tenu(verrou_);
    const auto maintenant = horloge_->maintenant();
    // A task posted for a deadline that was replaced by an earlier one still runs: it finds
    // nothing due, or takes what is.
    if (controle_ && *controle_ <= maintenant) controle_.reset();
    // Only what expires is visited: the deadlines are in order.
    while (!echeances_.empty() && echeances_.begin()->first <= maintenant) {
      const auto id = echeances_.begin()->second;
      echeances_.erase(echeances_.begin());
      if (auto entree = attentes_.extract(id)) expirees.insert(std::move(entree));
    }
    if (!echeances_.empty() && !controle_) {
      controle_ = echeances_.begin()->first;
      suivante = controle_;
    }
  }
  if (suivante) posterLeControle(*suivante);
  abandonner(expirees);
}

void Lien::abandonner(Attentes& abandonnees) {
  for (auto& [id, attente] : abandonnees) {
    if (rappels_.surSansReponse) rappels_.surSansReponse(attente.mot, attente.chemins);
    if (attente.rappel) attente.rappel(std::nullopt);
  }
}

bool Lien::prendreLAttente(std::uint64_t id, Attente& attente) {
  VerrouTenu tenu(verrou_);
  const auto entree = attentes_.find(id);
  if (entree == attentes_.end()) return false;
  attente = std::move(entree->second);
  attentes_.erase(entree);
  if (attente.echeance) echeances_.erase({*attente.echeance, id});
  return true;
}

void Lien::repondre(std::uint64_t id, const Reponse& reponse) {
  Attente attente;
  // An identifier with no entry was answered too late, or never asked: ignored.
  if (!prendreLAttente(id, attente)) return;
  if (attente.rappel) attente.rappel(reponse);
}

Lien::Attentes Lien::prendreLesAttentes() {
  Attentes prises;
  prises.swap(attentes_);
  echeances_.clear();
  urgentes_.clear();  // their requests are among those taken
  lots_.clear();
  return prises;
}

void Lien::repondreRien(Attentes& attentes) {
  for (auto& [id, attente] : attentes) {
    if (attente.rappel) attente.rappel(std::nullopt);
  }
}

}  // namespace mirune
