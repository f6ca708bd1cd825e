// The tracking store against a plain model of it: random sequences of operations, applied
// to both, must give the same result at every step. The model keeps its items in the
// simplest containers, as sorted maps and sets of keys, so that it can be read against
// the store's contract line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/demande.h"
#include "protocol/pastille.h"
#include "tracking/racines.h"
#include "tracking/suivi.h"

namespace mirune {
namespace {

using Chemins = std::vector<std::string>;

// Plain model of the store: items keyed by Racines::cle() in a std::map, with the keys to ask and
// the keys put aside in two std::set. Iterating a set of UTF-8 keys goes in byte order, which is
// code-point order, so walking aDemander_ gives the order lots() must give.
class Modele {
 public:
  Racines lesRacines() const { return racines_; }

  // Whether the roots changed, and the items that lost their badge for lying outside them.
  std::pair<bool, Chemins> poserRacines(Racines nouvelles) {
    // Equal roots return false and an empty list, and leave every badge and every item to ask as
    // it was.
    if (nouvelles == racines_) return {false, {}};
    racines_ = std::move(nouvelles);
    Chemins sansPastille;
    // poses_ is walked in key order, so sansPastille comes out in the order of lots(). Only items
    // that had a badge and that racine() finds under no root are listed.
    for (auto& [k, element] : poses_) {
      if (element.pastille.empty() || racines_.racine(k)) continue;
      element.pastille.clear();
      sansPastille.push_back(element.chemin);
    }
    // Every tracked item is asked again, those still inside the roots too.
    toutRedemander();
    return {true, sansPastille};
  }

  Chemins oublier(const std::string& dossier) {
    // A folder whose path has no key forgets nothing.
    const std::optional<std::string> c = Racines::cle(dossier);
    if (!c) return {};
    Chemins avecPastille;
    for (auto it = poses_.begin(); it != poses_.end();) {
      const std::string& k = it->first;
      const std::size_t barre = k.rfind('/');
      // The parent is the key up to its last "/". For "/r/d/f" that is "/r/d", so it is forgotten
      // with "/r/d". The parent of "/r/d/s/f" is "/r/d/s", and that of "/r/d" itself is "/r", so
      // neither is forgotten. A key such as "/a" has its "/" at 0 and its parent is "/".
      const std::string parent = barre == 0 ? "/" : k.substr(0, barre);
      if (parent == *c) {
        if (!it->second.pastille.empty()) avecPastille.push_back(it->second.chemin);
        // Leaving both sets as well, a forgotten item comes back through neither lots() nor
        // reprendre().
        aDemander_.erase(k);
        enReprise_.erase(k);
        it = poses_.erase(it);
      } else {
        ++it;
      }
    }
    return avecPastille;
  }

  bool demander(const std::string& chemin) {
    const std::optional<std::string> c = Racines::cle(chemin);
    if (!c || !racines_.porte(*c)) return false;
    // try_emplace keeps the first spelling and any badge placed. A later spelling of the same key,
    // or a repeat, only marks the item to ask.
    poses_.try_emplace(*c, Element{*Racines::canonique(chemin), ""});
    // Taken from aside before it is marked to ask, so the two sets stay disjoint and the item is
    // asked once.
    enReprise_.erase(*c);
    aDemander_.insert(*c);
    return true;
  }

  std::int64_t demanderTous(const Chemins& chemins) {
    std::int64_t pris = 0;
    // Each accepted path counts, repeats and other spellings included. Eight paths of which three
    // are refused give 5.
    for (const std::string& chemin : chemins) pris += demander(chemin) ? 1 : 0;
    return pris;
  }

  std::vector<Chemins> lots() {
    Chemins chemins;
    // at() holds because every key in aDemander_ is in poses_: oublier() erases from all three.
    // The paths sent are the spellings kept, not the keys.
    for (const std::string& k : aDemander_) chemins.push_back(poses_.at(k).chemin);
    aDemander_.clear();
    return Demande::lotsDePastilles(chemins);
  }

  std::vector<Suivi::Changement> appliquer(const Chemins& lot, const Chemins& identifiants) {
    // A length mismatch changes nothing, not even the positions that match.
    if (lot.size() != identifiants.size()) return {};
    std::vector<Suivi::Changement> changements;
    for (std::size_t i = 0; i < lot.size(); ++i) {
      const std::optional<std::string> c = Racines::cle(lot[i]);
      if (!c || !poses_.contains(*c)) continue;
      Element& element = poses_.at(*c);
      std::string x = identifiants[i];
      // An item outside every root, or a word that pastilleDe() rejects such as "A-JOUR", ends
      // with no badge ("").
      if (!racines_.racine(*c) || !pastilleDe(x)) x = "";
      // Only real changes are reported, named by the spelling kept rather than the one in the
      // batch.
      if (x == element.pastille) continue;
      element.pastille = x;
      changements.emplace_back(element.chemin, x);
    }
    return changements;
  }

  void remettre(const Chemins& lot) {
    for (const std::string& chemin : lot) {
      const std::optional<std::string> c = Racines::cle(chemin);
      // Items already marked to ask stay there and are not also put aside.
      if (c && poses_.contains(*c) && !aDemander_.contains(*c)) enReprise_.insert(*c);
    }
  }

  bool reprendre() {
    if (enReprise_.empty()) return false;
    aDemander_.insert(enReprise_.begin(), enReprise_.end());
    enReprise_.clear();
    return true;
  }

  bool generation(std::uint64_t g) {
    // An empty optional equals no value, so the first generation after construction or
    // toutEffacer() returns true, even 0.
    if (generation_ == g) return false;
    generation_ = g;
    toutRedemander();
    return true;
  }

  Chemins toutEffacer() {
    Chemins effaces;
    for (auto& [k, element] : poses_) {
      if (element.pastille.empty()) continue;
      element.pastille.clear();
      effaces.push_back(element.chemin);
    }
    toutRedemander();
    // The generation is forgotten too, so the same generation given again after a lost link asks
    // everything again.
    generation_.reset();
    return effaces;
  }

 private:
  // chemin is the first spelling given, in canonical form; an empty pastille means no badge.
  struct Element {
    std::string chemin;
    std::string pastille;
  };

  void toutRedemander() {
    for (const auto& [k, element] : poses_) aDemander_.insert(k);
    // Every item is now marked to ask, so nothing may stay aside.
    enReprise_.clear();
  }

  Racines racines_;
  std::map<std::string, Element> poses_;
  std::set<std::string> aDemander_;
  std::set<std::string> enReprise_;
  std::optional<std::uint64_t> generation_;
};

// Paths drawn from a small tree, so that items share folders, are forgotten and come
// back; with two spellings of one name, trailing "/" and paths without canonical form.
class Tirage {
 public:
  // Seeded, so each seed replays the same sequence of operations.
  explicit Tirage(std::uint32_t graine) : alea_(graine) {}

  // Uniform over [0, n-1].
  std::size_t entier(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(alea_);
  }

  std::string chemin() {
    static const Chemins noms = {"r", "s", "d", "a", "b", "Caf\xC3\xA9", "Cafe\xCC\x81", ".x"};
    // One path in twenty is drawn from a list of paths with no canonical form.
    if (entier(20) == 0) {
      static const Chemins douteux = {"r/a", "/r/../a", "/r//a", "/", "", "/r/./a", "/r/\xFF"};
      return douteux[entier(douteux.size())];
    }
    std::string chemin;
    // One to four names deep. The composed and decomposed Café among the names give two spellings
    // of one item.
    const std::size_t profondeur = 1 + entier(4);
    for (std::size_t i = 0; i < profondeur; ++i) chemin += "/" + noms[entier(noms.size())];
    if (entier(8) == 0) chemin += "/";
    return chemin;
  }

  Racines racines() {
    Chemins chemins;
    // Zero to two roots, each "/r" half the time, so drawn paths often fall inside a root.
    const std::size_t nombre = entier(3);
    for (std::size_t i = 0; i < nombre; ++i) {
      std::string racine = chemin();
      if (entier(2) == 0) racine = "/r";
      chemins.push_back(racine);
    }
    return Racines(chemins);
  }

  std::string identifiant() {
    // Includes "", a case variant and an unknown word, so appliquer() meets words that name no
    // badge.
    static const Chemins mots = {"",       "a-jour",  "en-cours", "en-attente",
                                 "a-vous", "arretee", "A-JOUR",   "inconnu"};
    return mots[entier(mots.size())];
  }

  // A batch: one of those given lately, or paths drawn at random.
  Chemins lot(const std::vector<Chemins>& recents) {
    // Two times in three a recent batch is reused, so answers reach tracked items. Otherwise zero
    // to three random paths.
    if (!recents.empty() && entier(3) != 0) return recents[entier(recents.size())];
    Chemins lot(entier(4));
    for (std::string& chemin : lot) chemin = this->chemin();
    return lot;
  }

 private:
  std::mt19937 alea_;
};

TEST(SuiviContreSonModele, LesMemesResultatsAChaqueOperation) {
  // 40 seeds of 1500 steps each. demander() has three of the twelve cases, appliquer() two.
  for (std::uint32_t graine = 1; graine <= 40; ++graine) {
    SCOPED_TRACE("graine " + std::to_string(graine));
    Tirage tirage(graine);
    Suivi suivi;
    Modele modele;
    std::vector<Chemins> recents;
    for (int pas = 0; pas < 1500; ++pas) {
      switch (tirage.entier(12)) {
        case 0:
        case 1:
        case 2: {
          const std::string chemin = tirage.chemin();
          ASSERT_EQ(suivi.demander(chemin), modele.demander(chemin)) << chemin;
          break;
        }
        case 3: {
          const std::string dossier = tirage.chemin();
          ASSERT_EQ(suivi.oublier(dossier), modele.oublier(dossier)) << dossier;
          break;
        }
        case 4: {
          const std::vector<Chemins> lots = suivi.lots();
          ASSERT_EQ(lots, modele.lots());
          recents.insert(recents.end(), lots.begin(), lots.end());
          // Only the last 8 batches are kept for reuse.
          if (recents.size() > 8) recents.erase(recents.begin(), recents.end() - 8);
          break;
        }
        case 5:
        case 6: {
          const Chemins lot = tirage.lot(recents);
          // One time in ten there is one identifier too many, to exercise the length check.
          Chemins identifiants(lot.size() + (tirage.entier(10) == 0 ? 1 : 0));
          for (std::string& identifiant : identifiants) identifiant = tirage.identifiant();
          ASSERT_EQ(suivi.appliquer(lot, identifiants), modele.appliquer(lot, identifiants));
          break;
        }
        case 7: {
          const Chemins lot = tirage.lot(recents);
          suivi.remettre(lot);
          modele.remettre(lot);
          // reprendre() runs only half the time, so items pile up aside.
          if (tirage.entier(2) == 0) {
            ASSERT_EQ(suivi.reprendre(), modele.reprendre());
          }
          break;
        }
        case 8: {
          const std::uint64_t g = tirage.entier(3);
          ASSERT_EQ(suivi.generation(g), modele.generation(g)) << g;
          break;
        }
        case 9: {
          const Racines racines = tirage.racines();
          Suivi::NouvellesRacines nouvelles = suivi.poserRacines(racines);
          ASSERT_EQ(std::make_pair(nouvelles.changees, nouvelles.sansPastille),
                    modele.poserRacines(racines));
          ASSERT_EQ(suivi.lesRacines().chemins(), modele.lesRacines().chemins());
          break;
        }
        case 10:
          // toutEffacer() runs on a quarter of its draws, about one step in 48, so badges have
          // time to build up.
          if (tirage.entier(4) == 0) {
            ASSERT_EQ(suivi.toutEffacer(), modele.toutEffacer());
          }
          break;
        case 11: {
          // Several paths at once, repeats and spellings of one item among them.
          Chemins chemins(tirage.entier(8));
          for (std::string& chemin : chemins) chemin = tirage.chemin();
          // Repeating the first path checks that a repeat still counts.
          if (!chemins.empty() && tirage.entier(3) == 0) chemins.push_back(chemins.front());
          ASSERT_EQ(suivi.demanderTous(chemins), modele.demanderTous(chemins));
          break;
        }
      }
    }
    // What is left agrees too, badges and items to ask alike.
    ASSERT_EQ(suivi.lots(), modele.lots());
    // Draining what is left: the items to ask, then those put aside, then a clear that marks every
    // tracked item to ask, so the last lots() lists them all.
    ASSERT_EQ(suivi.reprendre(), modele.reprendre());
    ASSERT_EQ(suivi.lots(), modele.lots());
    ASSERT_EQ(suivi.toutEffacer(), modele.toutEffacer());
    ASSERT_EQ(suivi.lots(), modele.lots());
  }
}

// Many items in few folders, forgotten and tracked again over and over: the table grows,
// shrinks and reuses its records without losing or mixing up any of them.
TEST(SuiviContreSonModele, BeaucoupDArticlesOubliesEtRepris) {
  Suivi suivi;
  Modele modele;
  const Racines racines({"/r"});
  suivi.poserRacines(racines);
  modele.poserRacines(racines);
  std::mt19937 alea(7);
  for (int tour = 0; tour < 30; ++tour) {
    Chemins chemins;
    for (int i = 0; i < 3000; ++i) {
      // 40 folders of up to 100 names, one path in three going a level deeper under "/f", so some
      // items are also folders.
      chemins.push_back("/r/" + std::to_string(alea() % 40) + "/" + std::to_string(alea() % 100) +
                        (alea() % 3 ? "" : "/f"));
    }
    // One round in two notes the items all at once.
    if (tour % 2 == 0) {
      ASSERT_EQ(suivi.demanderTous(chemins), modele.demanderTous(chemins));
    } else {
      for (const std::string& chemin : chemins) {
        ASSERT_EQ(suivi.demander(chemin), modele.demander(chemin));
      }
    }
    const std::vector<Chemins> lots = suivi.lots();
    ASSERT_EQ(lots, modele.lots());
    for (const Chemins& lot : lots) {
      // The word alternates each round, so every applied batch changes its items' badges.
      const Chemins mots(lot.size(), tour % 2 ? "a-jour" : "en-cours");
      ASSERT_EQ(suivi.appliquer(lot, mots), modele.appliquer(lot, mots));
    }
    for (int i = 0; i < 6; ++i) {
      // Forgets either a folder "/r/N" or one of its sub-folders, with N among the first 20
      // folders only.
      const std::string dossier =
          "/r/" + std::to_string(alea() % 20) + (i % 2 ? "/" + std::to_string(alea() % 50) : "");
      ASSERT_EQ(suivi.oublier(dossier), modele.oublier(dossier));
    }
  }
  ASSERT_EQ(suivi.toutEffacer(), modele.toutEffacer());
  ASSERT_EQ(suivi.lots(), modele.lots());
}

}  // namespace
}  // namespace mirune
