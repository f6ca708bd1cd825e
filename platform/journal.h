// The system log: one Journaliseur per subsystem and category, two levels. Sentences go
// to the process-wide sink (the systemd journal when its socket exists, otherwise one
// line on standard error), written from a dedicated thread through a bounded queue so
// that a caller never blocks; on overflow entries are dropped and counted.
//
// Tests replace the sink before anything logs, with a capture that records each entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mirune {

enum class Niveau { defaut, erreur };

struct Entree {
  Niveau niveau;
  std::string sousSysteme;
  std::string categorie;
  std::string phrase;
};

class Puits {  // where entries go
 public:
  virtual ~Puits() = default;
  virtual void ecrire(Entree entree) = 0;  // must not block
};

Puits& puitsDuProcessus();
// Replaces the process-wide sink (tests); nullptr puts the production one back.
void remplacerPuits(std::shared_ptr<Puits> puits);

class Journaliseur {
 public:
  Journaliseur(std::string sousSysteme, std::string categorie);
  void ecrire(Niveau niveau, std::string phrase) const;
  const std::string& sousSysteme() const { return sousSysteme_; }
  const std::string& categorie() const { return categorie_; }

 private:
  std::string sousSysteme_;
  std::string categorie_;
};

}  // namespace mirune
