#include "extension/bilan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace mirune {
namespace {

using namespace std::chrono_literals;
using Date = BilanDesPastilles::Date;

const Date debut = Date{} + 1'700'000'000s;

struct CasDePhrase {
  const char* nom;
  std::function<void(BilanDesPastilles&)> evenements;
  std::optional<std::string> phrase;
};

// What one period gives when its last event comes exactly 60 seconds after its start.
TEST(BilanDesPastilles, PhraseDUnePeriode) {
  const CasDePhrase cas[] = {
      {"rien", [](BilanDesPastilles&) {}, std::nullopt},
      {"une réponse vide seule", [](BilanDesPastilles& b) { b.reponse({}); }, std::nullopt},
      {"douze demandes, dix mots dont trois vides",
       [](BilanDesPastilles& b) {
         for (int i = 0; i < 12; ++i) b.demandee(1);
         b.reponse({"a-jour", "", "en-cours", "", "a-jour", "arretee", "", "a-vous", "en-attente",
                    "a-jour"});
       },
       "pastilles : 12 demandée(s) par le Finder, 10 rendue(s) par l'application, dont 3 "
       "vide(s)"},
      {"seulement des demandes sans réponse", [](BilanDesPastilles& b) { b.perdue(256); },
       "pastilles : 0 demandée(s) par le Finder, 0 rendue(s) par l'application, dont 0 "
       "vide(s), 256 sans réponse"},
      {"des demandes et aucun mot rendu", [](BilanDesPastilles& b) { b.demandee(3); },
       "pastilles : 3 demandée(s) par le Finder, 0 rendue(s) par l'application, dont 0 "
       "vide(s)"},
      {"tous les mots vides",
       [](BilanDesPastilles& b) {
         b.demandee(2);
         b.reponse({"", ""});
       },
       "pastilles : 2 demandée(s) par le Finder, 2 rendue(s) par l'application, dont 2 "
       "vide(s) : l'application n'en donne aucune pour l'instant"},
      {"les deux fins, sans réponse d'abord",
       [](BilanDesPastilles& b) {
         b.reponse({""});
         b.perdue(4);
       },
       "pastilles : 0 demandée(s) par le Finder, 1 rendue(s) par l'application, dont 1 "
       "vide(s), 4 sans réponse : l'application n'en donne aucune pour l'instant"},
      {"des réponses en plusieurs fois",
       [](BilanDesPastilles& b) {
         b.demandee(5);
         b.reponse({"a-jour", ""});
         b.reponse({"", "en-cours", "a-jour"});
         b.perdue(1);
         b.perdue(2);
       },
       "pastilles : 5 demandée(s) par le Finder, 5 rendue(s) par l'application, dont 2 "
       "vide(s), 3 sans réponse"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    BilanDesPastilles bilan(60s, debut);
    EXPECT_EQ(appliquerAuBilan(bilan, c.evenements, debut + 60s), c.phrase);
    // Sentence or not, a new period starts at that event, from zero.
    EXPECT_EQ(bilan, BilanDesPastilles(60s, debut + 60s));
  }
}

TEST(BilanDesPastilles, RienAvantLaFinDeLaPeriode) {
  BilanDesPastilles bilan(60s, debut);
  EXPECT_EQ(appliquerAuBilan(
                bilan, [](BilanDesPastilles& b) { b.demandee(1000); }, debut),
            std::nullopt);
  EXPECT_EQ(appliquerAuBilan(
                bilan,
                [](BilanDesPastilles& b) {
                  b.reponse({"", "a-jour"});
                },
                debut + 30s),
            std::nullopt);
  EXPECT_EQ(appliquerAuBilan(
                bilan, [](BilanDesPastilles& b) { b.perdue(7); }, debut + 60s - 1ns),
            std::nullopt);
  // Nothing was reset: the counts go on and the period has not moved.
  EXPECT_EQ(bilan.demandees(), 1000);
  EXPECT_EQ(bilan.rendues(), 2);
  EXPECT_EQ(bilan.vides(), 1);
  EXPECT_EQ(bilan.sansReponse(), 7);
  EXPECT_EQ(bilan.depuis(), debut);
  EXPECT_EQ(bilan.periode(), 60s);
}

// The period ends at the first event after it is over, whenever that comes; the next
// one runs from that event and counts only what follows it.
TEST(BilanDesPastilles, LaPeriodeSuivanteCommenceALEvenement) {
  BilanDesPastilles bilan(60s, debut);
  const auto uneDemande = [](BilanDesPastilles& b) { b.demandee(1); };
  EXPECT_EQ(appliquerAuBilan(bilan, uneDemande, debut + 10s), std::nullopt);
  EXPECT_EQ(appliquerAuBilan(bilan, uneDemande, debut + 95s),
            "pastilles : 2 demandée(s) par le Finder, 0 rendue(s) par l'application, dont 0 "
            "vide(s)");
  EXPECT_EQ(bilan.depuis(), debut + 95s);
  EXPECT_EQ(appliquerAuBilan(bilan, uneDemande, debut + 154s), std::nullopt);
  EXPECT_EQ(appliquerAuBilan(bilan, uneDemande, debut + 155s),
            "pastilles : 2 demandée(s) par le Finder, 0 rendue(s) par l'application, dont 0 "
            "vide(s)");
}

TEST(BilanDesPastilles, UnePeriodeFractionnaire) {
  BilanDesPastilles bilan(500ms, debut);
  const auto uneDemande = [](BilanDesPastilles& b) { b.demandee(1); };
  EXPECT_EQ(appliquerAuBilan(bilan, uneDemande, debut + 499ms), std::nullopt);
  EXPECT_NE(appliquerAuBilan(bilan, uneDemande, debut + 500ms), std::nullopt);
}

// The period is measured on the monotonic clock: a wall clock set back (by hand, by time
// synchronisation) neither holds the sentence back until it catches up nor ends a period
// early when set forward.
TEST(BilanDesPastilles, LaPeriodeSuitLHorlogeMonotone) {
  EXPECT_TRUE(BilanDesPastilles::Date::clock::is_steady);
}

// The counters never go below zero and never wrap, whatever count they are given.
TEST(BilanDesPastilles, LesCompteursRestentPositifs) {
  BilanDesPastilles bilan(60s, debut);
  bilan.demandee(-3);
  bilan.perdue(-1);
  EXPECT_EQ(bilan.demandees(), 0);
  EXPECT_EQ(bilan.sansReponse(), 0);

  constexpr auto maximum = std::numeric_limits<std::int64_t>::max();
  bilan.perdue(maximum - 1);
  bilan.perdue(5);
  EXPECT_EQ(bilan.sansReponse(), maximum);
  EXPECT_EQ(bilan.ligne(debut + 60s),
            "pastilles : 0 demandée(s) par le Finder, 0 rendue(s) par l'application, dont 0 "
            "vide(s), 9223372036854775807 sans réponse");
}

}  // namespace
}  // namespace mirune
