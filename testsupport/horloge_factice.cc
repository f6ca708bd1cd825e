#include "testsupport/horloge_factice.h"

#include <vector>

namespace mirune::test {

SourceDuTemps::Instant HorlogeFactice::maintenant() const {
  VerrouTenu tenu(verrou_);
  return maintenant_;
}

bool HorlogeFactice::avancer(Duree duree, std::chrono::steady_clock::duration limite) {
  std::vector<std::shared_ptr<PointDAttente>> aReveiller;
  std::uint64_t tour = 0;
  {
    VerrouTenu tenu(verrou_);
    maintenant_ = echeanceApres(maintenant_, duree);
    tour = ++tour_;
    for (const auto& [cle, inscrit] : inscrits_) {
      if (auto point = inscrit.point.lock()) aReveiller.push_back(std::move(point));
    }
  }
  // Each queue is woken under its own lock, after the time has moved: a thread that has read
  // the old time is either waiting already or still holds its lock, and then waits before
  // this wake-up can be given. None is missed.
  for (const auto& point : aReveiller) {
    VerrouTenu tenu(point->verrou);
    point->condition.reveillerTous();
  }
  aReveiller.clear();  // possibly the last hold on a queue that has stopped meanwhile

  const auto echeance = std::chrono::steady_clock::now() + limite;
  VerrouTenu tenu(verrou_);
  while (!calmes(tour)) {
    if (!calme_.attendreJusqua(verrou_, echeance) && !calmes(tour)) return false;
  }
  return true;
}

bool HorlogeFactice::calmes(std::uint64_t tour) const {
  for (const auto& [cle, inscrit] : inscrits_) {
    if (!inscrit.enAttente || inscrit.tour < tour) return false;
  }
  return true;
}

void HorlogeFactice::attendre(PointDAttente& point, Instant echeance) {
  {
    VerrouTenu tenu(verrou_);
    if (echeance <= maintenant_) return;  // came due since the queue looked
    const auto inscrit = inscrits_.find(&point);
    if (inscrit != inscrits_.end()) {
      inscrit->second.enAttente = true;
      inscrit->second.tour = tour_;
      calme_.reveillerTous();
    }
  }
  point.condition.attendre(point.verrou);
  VerrouTenu tenu(verrou_);
  if (const auto inscrit = inscrits_.find(&point); inscrit != inscrits_.end()) {
    inscrit->second.enAttente = false;
  }
}

void HorlogeFactice::reveiller(PointDAttente& point) {
  point.condition.reveillerUn();
  VerrouTenu tenu(verrou_);
  if (const auto inscrit = inscrits_.find(&point); inscrit != inscrits_.end()) {
    inscrit->second.enAttente = false;
  }
}

void HorlogeFactice::inscrire(const std::shared_ptr<PointDAttente>& point) {
  VerrouTenu tenu(verrou_);
  inscrits_[point.get()] = Inscrit{point, false, 0};
}

void HorlogeFactice::desinscrire(const PointDAttente& point) {
  VerrouTenu tenu(verrou_);
  inscrits_.erase(&point);
  calme_.reveillerTous();
}

}  // namespace mirune::test
