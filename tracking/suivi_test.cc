#include "tracking/suivi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol/demande.h"

namespace mirune {
namespace {

using Chemins = std::vector<std::string>;
using Changements = std::vector<Suivi::Changement>;

const std::string compose = "\xC3\xA9";     // é, U+00E9
const std::string decompose = "e\xCC\x81";  // e, U+0301

// Everything lots() gives, batches joined.
Chemins tousLesLots(Suivi& suivi) {
  Chemins chemins;
  for (const Chemins& lot : suivi.lots()) chemins.insert(chemins.end(), lot.begin(), lot.end());
  return chemins;
}

// A store with the roots given, which has asked its items once and been answered.
class SuiviAvecRacines : public ::testing::Test {
 protected:
  SuiviAvecRacines() { suivi_.poserRacines(Racines({"/r"})); }

  // Tracks the paths and places the identifiers on them, as an answer would.
  void placer(const Chemins& chemins, const Chemins& identifiants) {
    for (const std::string& chemin : chemins) ASSERT_TRUE(suivi_.demander(chemin)) << chemin;
    suivi_.lots();
    suivi_.appliquer(chemins, identifiants);
  }

  Suivi suivi_;
};

TEST(Suivi, CommenceVide) {
  Suivi suivi;
  EXPECT_EQ(suivi.lesRacines(), Racines());
  EXPECT_FALSE(suivi.demander("/r/a"));
  EXPECT_TRUE(suivi.lots().empty());
  EXPECT_TRUE(suivi.toutEffacer().empty());
}

TEST_F(SuiviAvecRacines, PoserRacinesNeChangeQuePourDAutresRacines) {
  placer({"/r/a", "/r/b"}, {"a-jour", ""});
  EXPECT_FALSE(suivi_.poserRacines(Racines({"/r/"})));
  EXPECT_TRUE(suivi_.lots().empty()) << "equal roots must leave nothing to ask";

  EXPECT_TRUE(suivi_.poserRacines(Racines({"/r", "/s"})));
  EXPECT_TRUE(suivi_.poserRacines(Racines({"/s", "/r"})));  // same paths, another order
  EXPECT_EQ(suivi_.lesRacines().chemins(), (Chemins{"/s", "/r"}));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a", "/r/b"}));
}

TEST_F(SuiviAvecRacines, DeNouvellesRacinesRedemandentChaqueElementSuiviMemeHorsDElles) {
  placer({"/r/a", "/r/b"}, {"a-jour", "en-cours"});
  ASSERT_TRUE(suivi_.demander("/r/c"));
  EXPECT_TRUE(suivi_.poserRacines(Racines({"/s"})));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a", "/r/b", "/r/c"}));
  // Outside the roots now: their badges went with the change, and an answer keeps none.
  EXPECT_TRUE(suivi_.appliquer(Chemins{"/r/a", "/r/b"}, Chemins{"a-jour", "a-jour"}).empty());
}

// An item that leaves the roots loses its badge with the change itself: no answer may
// ever come for it (the application gone, its request unanswered), and the host must not
// go on showing it. Items still inside keep theirs until their answers come.
TEST_F(SuiviAvecRacines, DeNouvellesRacinesOtentAussitotLaPastilleDesElementsSortis) {
  ASSERT_TRUE(suivi_.poserRacines(Racines({"/r", "/s"})));
  placer({"/s/b", "/r/a", "/r/c", "/s/d"}, {"a-jour", "en-attente", "", "a-vous"});
  const Suivi::NouvellesRacines nouvelles = suivi_.poserRacines(Racines({"/r"}));
  EXPECT_TRUE(nouvelles.changees);
  EXPECT_EQ(nouvelles.sansPastille, (Chemins{"/s/b", "/s/d"}));
  EXPECT_EQ(suivi_.toutEffacer(), (Chemins{"/r/a"})) << "the items inside keep their badge";
  EXPECT_TRUE(suivi_.poserRacines(Racines({"/r"})).sansPastille.empty());
}

// Forgetting a folder gives the items that carried a badge, for the host to clear: no
// later event clears a forgotten item, and a host that lists the folder again would show
// the badge it kept, whatever the application says then, or while it is gone.
TEST_F(SuiviAvecRacines, OublierDonneLesElementsQuiPortaientUnePastille) {
  placer({"/r/d/b", "/r/d/a", "/r/d/c", "/r/d/s/e", "/r/x"},
         {"a-jour", "arretee", "", "en-cours", "a-jour"});
  EXPECT_EQ(suivi_.oublier("/r/d"), (Chemins{"/r/d/a", "/r/d/b"}));
  EXPECT_TRUE(suivi_.oublier("/r/d").empty());
  EXPECT_TRUE(suivi_.oublier("/r/jamais").empty());
  EXPECT_EQ(suivi_.toutEffacer(), (Chemins{"/r/d/s/e", "/r/x"}));
}

TEST_F(SuiviAvecRacines, DesRacinesAutrementEcritesSontLesMemes) {
  Suivi suivi;
  EXPECT_TRUE(suivi.poserRacines(Racines({"/Caf" + compose})));
  EXPECT_FALSE(suivi.poserRacines(Racines({"/Caf" + decompose + "/"})));
  EXPECT_EQ(suivi.lesRacines().chemins(), (Chemins{"/Caf" + compose}));
}

TEST_F(SuiviAvecRacines, OublierNOublieQueLesElementsDirectementDedans) {
  const Chemins tous = {"/r/d", "/r/d/f", "/r/d/g", "/r/d/s/f", "/r/dx/f", "/r/d.x"};
  for (const std::string dossier : {"/r/d", "/r/d/"}) {
    Suivi suivi;
    suivi.poserRacines(Racines({"/r"}));
    for (const std::string& chemin : tous) ASSERT_TRUE(suivi.demander(chemin));
    suivi.oublier(dossier);
    // They left the items to ask too.
    EXPECT_EQ(tousLesLots(suivi), (Chemins{"/r/d", "/r/d.x", "/r/d/s/f", "/r/dx/f"})) << dossier;
    suivi.poserRacines(Racines({"/s"}));
    EXPECT_EQ(tousLesLots(suivi), (Chemins{"/r/d", "/r/d.x", "/r/d/s/f", "/r/dx/f"})) << dossier;
  }
}

TEST_F(SuiviAvecRacines, OublierUnDossierSansFormeCanoniqueNeChangeRien) {
  const Chemins tous = {"/r/a", "/r/d/f", "/r/x/../f"};
  for (const std::string& chemin : tous) suivi_.demander(chemin);
  for (const std::string dossier : {"r/d", "/r/x/..", "/r/../r/d", "/", "", "/r//d"}) {
    suivi_.oublier(dossier);
  }
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a", "/r/d/f"}));
}

TEST_F(SuiviAvecRacines, OublierReconnaitUneAutreGraphieDuDossier) {
  placer({"/r/Caf" + decompose + "/f", "/r/Caf" + compose + "/g"}, {"a-jour", "a-jour"});
  EXPECT_EQ(suivi_.oublier("/r/Caf" + compose),
            (Chemins{"/r/Caf" + decompose + "/f", "/r/Caf" + compose + "/g"}));
  EXPECT_TRUE(suivi_.toutEffacer().empty());
  EXPECT_TRUE(suivi_.lots().empty());
}

TEST_F(SuiviAvecRacines, DemanderNeSuitQueLesElementsDansLesRacines) {
  EXPECT_TRUE(suivi_.demander("/r/a/"));
  EXPECT_TRUE(suivi_.demander("/r"));
  EXPECT_FALSE(suivi_.demander("/autre/f"));
  EXPECT_FALSE(suivi_.demander("/rx/f"));
  EXPECT_FALSE(suivi_.demander("/r/../autre"));
  EXPECT_FALSE(suivi_.demander("r/a"));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r", "/r/a"}));
}

TEST_F(SuiviAvecRacines, DemanderTousFaitCommeDemanderDeChacunEtCompteLesPris) {
  EXPECT_EQ(suivi_.demanderTous(Chemins{}), 0);
  EXPECT_TRUE(suivi_.lots().empty());

  const std::string cafe = "/r/Caf" + decompose;
  placer({"/r/a"}, {"a-jour"});
  // Refused paths count nothing; each spelling of one item and each repeat counts.
  EXPECT_EQ(suivi_.demanderTous(Chemins{"/r/a/", "/autre/f", cafe, "/r/Caf" + compose + "/", "r/a",
                                        "/r/../a", "/r/a", "/r"}),
            5);
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r", cafe, "/r/a"}));
  // The item already placed kept its badge.
  EXPECT_EQ(suivi_.toutEffacer(), (Chemins{"/r/a"}));
}

TEST_F(SuiviAvecRacines, RedemanderGardeLaPastillePoseeEtRedemande) {
  placer({"/r/a"}, {"a-jour"});
  EXPECT_TRUE(suivi_.demander("/r/a"));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a"}));
  // Still placed: the same answer changes nothing, a clear names it.
  EXPECT_TRUE(suivi_.appliquer(Chemins{"/r/a"}, Chemins{"a-jour"}).empty());
  EXPECT_EQ(suivi_.toutEffacer(), (Chemins{"/r/a"}));
}

TEST_F(SuiviAvecRacines, DeuxGraphiesDUnElementSontUnSeulElementSousLaPremiere) {
  const std::string premier = "/r/Caf" + decompose;
  const std::string second = "/r/Caf" + compose;
  EXPECT_TRUE(suivi_.demander(premier));
  EXPECT_TRUE(suivi_.demander(second + "/"));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{premier}));
  // An answer for either spelling sets the badge on the spelling the Finder gave first.
  EXPECT_EQ(suivi_.appliquer(Chemins{second}, Chemins{"en-cours"}),
            (Changements{{premier, "en-cours"}}));
  EXPECT_TRUE(suivi_.appliquer(Chemins{premier}, Chemins{"en-cours"}).empty());
  EXPECT_EQ(suivi_.toutEffacer(), (Chemins{premier}));
}

TEST_F(SuiviAvecRacines, LotsCoupeDesLotsTriesDe256) {
  Chemins chemins;
  for (int i = 599; i >= 0; --i) {
    char nom[16];
    std::snprintf(nom, sizeof nom, "/r/%03d", i);
    chemins.push_back(nom);
    ASSERT_TRUE(suivi_.demander(nom));
  }
  const std::vector<Chemins> lots = suivi_.lots();
  ASSERT_EQ(lots.size(), 3u);
  EXPECT_EQ(lots[0].size(), 256u);
  EXPECT_EQ(lots[1].size(), 256u);
  EXPECT_EQ(lots[2].size(), 88u);
  Chemins joints;
  for (const Chemins& lot : lots) joints.insert(joints.end(), lot.begin(), lot.end());
  std::sort(chemins.begin(), chemins.end());
  EXPECT_EQ(joints, chemins);
  EXPECT_TRUE(suivi_.lots().empty());
}

// 256 paths of about 2 KB make more than one line's worth: the batches are cut by the size
// of their line too, so that every one of them can be sent.
TEST_F(SuiviAvecRacines, LesLotsTiennentChacunDansUneLigne) {
  Chemins chemins;
  for (int i = 0; i < 256; ++i) {
    char nom[16];
    std::snprintf(nom, sizeof nom, "/r/%03d/", i);
    chemins.push_back(nom + std::string(2040, 'x'));
    ASSERT_TRUE(suivi_.demander(chemins.back()));
  }
  const std::vector<Chemins> lots = suivi_.lots();
  Chemins joints;
  for (const Chemins& lot : lots) {
    EXPECT_TRUE(Demande::pastilles(lot).ligne(UINT64_MAX)) << lot.size() << " paths";
    joints.insert(joints.end(), lot.begin(), lot.end());
  }
  EXPECT_EQ(joints, chemins);
  EXPECT_EQ(lots.size(), 2u);
}

TEST_F(SuiviAvecRacines, LotsTrieParPointDeCodeDeLaFormeComposee) {
  // Decomposed, "e" + U+0301 sorts before "f" by bytes, but "é" sorts after it.
  for (const std::string& nom :
       Chemins{"/r/f", "/r/" + decompose, "/r/Z", "/r/a", "/r/\xE6\x97\xA5"}) {
    ASSERT_TRUE(suivi_.demander(nom));
  }
  EXPECT_EQ(tousLesLots(suivi_),
            (Chemins{"/r/Z", "/r/a", "/r/f", "/r/" + decompose, "/r/\xE6\x97\xA5"}));
}

TEST_F(SuiviAvecRacines, AppliquerNeDonneQueLesChangements) {
  placer({"/r/a", "/r/b"}, {"", ""});
  // Wrong length: nothing, not even the matching positions.
  EXPECT_TRUE(
      suivi_.appliquer(Chemins{"/r/a", "/r/b"}, Chemins{"a-jour", "a-jour", "a-jour"}).empty());
  EXPECT_TRUE(suivi_.appliquer(Chemins{}, Chemins{}).empty());
  // A word that names no badge kind leaves /r/b with no badge, which it already has.
  EXPECT_EQ(suivi_.appliquer(Chemins{"/r/a", "/r/b"}, Chemins{"a-jour", "A-JOUR"}),
            (Changements{{"/r/a", "a-jour"}}));
  EXPECT_TRUE(suivi_.appliquer(Chemins{"/r/a"}, Chemins{"a-jour"}).empty());
  EXPECT_EQ(suivi_.appliquer(Chemins{"/r/a"}, Chemins{"en-cours"}),
            (Changements{{"/r/a", "en-cours"}}));
  EXPECT_EQ(suivi_.appliquer(Chemins{"/r/a"}, Chemins{"en-cours "}), (Changements{{"/r/a", ""}}));
  // Every kind is accepted.
  EXPECT_EQ(suivi_.appliquer(Chemins{"/r/a", "/r/b"}, Chemins{"a-vous", "arretee"}),
            (Changements{{"/r/a", "a-vous"}, {"/r/b", "arretee"}}));
  EXPECT_EQ(suivi_.appliquer(Chemins{"/r/b", "/r/a"}, Chemins{"en-attente", ""}),
            (Changements{{"/r/b", "en-attente"}, {"/r/a", ""}}));
}

TEST_F(SuiviAvecRacines, AppliquerPasseLesElementsJamaisSuivisOuOublies) {
  placer({"/r/d/a", "/r/b"}, {"", ""});
  suivi_.oublier("/r/d");
  EXPECT_EQ(suivi_.appliquer(Chemins{"/r/d/a", "/r/b", "/r/jamais", "/r/../x", "relatif"},
                             Chemins{"a-jour", "a-jour", "a-jour", "a-jour", "a-jour"}),
            (Changements{{"/r/b", "a-jour"}}));
  EXPECT_FALSE(suivi_.demander("/autre"));
  EXPECT_TRUE(suivi_.appliquer(Chemins{"/autre"}, Chemins{"a-jour"}).empty());
}

// A batch answered with its items' records as the round gave them: the records that still
// hold their paths take the answer; when the items were forgotten meanwhile and their
// records given to other items, the answer goes to none of those, as if looked up by key.
TEST_F(SuiviAvecRacines, AppliquerAvecLesNumerosDuLotNeLesCroitPasAveuglement) {
  struct Cas {
    const char* nom;
    bool oublierPuisSuivreDAutres;
    Changements attendus;
  };
  const Cas cas[] = {
      {"records unchanged", false, {{"/r/d/a", "a-jour"}, {"/r/d/b", "en-cours"}}},
      {"records given to other items", true, {}},
  };
  for (const Cas& c : cas) {
    Suivi suivi;
    suivi.poserRacines(Racines({"/r"}));
    ASSERT_TRUE(suivi.demander("/r/d/a"));
    ASSERT_TRUE(suivi.demander("/r/d/b"));
    Tirage tirage = suivi.tirer();
    const std::optional<CheminsEnBloc> lot = tirage.lotSuivant();
    ASSERT_TRUE(lot.has_value());
    const std::vector<std::uint32_t> numeros = tirage.numerosDuLot();
    ASSERT_EQ(numeros.size(), 2u) << c.nom;
    if (c.oublierPuisSuivreDAutres) {
      suivi.oublier("/r/d");
      // The freed records come back, under other keys.
      ASSERT_TRUE(suivi.demander("/r/e/x"));
      ASSERT_TRUE(suivi.demander("/r/e/y"));
      ASSERT_TRUE(suivi.demander("/r/e"));
    }
    const std::vector<std::string_view> chemins = lot->vues();
    EXPECT_EQ(suivi.appliquer(chemins, numeros, Chemins{"a-jour", "en-cours"}), c.attendus)
        << c.nom;
    // And the same answer again changes nothing, however found.
    EXPECT_EQ(suivi.appliquer(chemins, numeros, Chemins{"a-jour", "en-cours"}), Changements{})
        << c.nom;
  }
}

TEST_F(SuiviAvecRacines, AppliquerEffaceLesElementsSortisDesRacines) {
  placer({"/r/a"}, {""});
  ASSERT_TRUE(suivi_.poserRacines(Racines({"/s"})));
  EXPECT_TRUE(suivi_.appliquer(Chemins{"/r/a"}, Chemins{"a-jour"}).empty());
}

TEST_F(SuiviAvecRacines, UnElementRedemandePendantSaDemandeEstRenvoye) {
  ASSERT_TRUE(suivi_.demander("/r/a"));
  const std::vector<Chemins> enVol = suivi_.lots();
  ASSERT_TRUE(suivi_.demander("/r/a"));
  EXPECT_EQ(suivi_.appliquer(enVol.at(0), Chemins{"a-jour"}), (Changements{{"/r/a", "a-jour"}}));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a"}));
}

// A batch that got no answer: its items wait aside until reprendre(), unless something
// asks them again meanwhile; forgotten items are not brought back.
TEST_F(SuiviAvecRacines, RemettreGardeLesElementsDUnLotSansReponsePourLaReprise) {
  placer({"/r/a", "/r/b", "/r/d/c"}, {"a-jour", "", ""});
  EXPECT_FALSE(suivi_.reprendre());
  ASSERT_TRUE(suivi_.demander("/r/a"));
  ASSERT_TRUE(suivi_.demander("/r/b"));
  ASSERT_TRUE(suivi_.demander("/r/d/c"));
  const std::vector<Chemins> enVol = suivi_.lots();
  ASSERT_EQ(enVol.size(), 1u);
  ASSERT_TRUE(suivi_.demander("/r/b"));  // asked again before the batch was given up
  suivi_.oublier("/r/d");
  suivi_.remettre(enVol[0]);
  suivi_.remettre(Chemins{"/r/jamais", "/autre", "relatif"});
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/b"})) << "only what was asked again goes now";
  EXPECT_TRUE(suivi_.reprendre());
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a"}));
  EXPECT_FALSE(suivi_.reprendre());
  EXPECT_EQ(suivi_.toutEffacer(), (Chemins{"/r/a"})) << "its badge stayed as placed";
}

TEST_F(SuiviAvecRacines, CeQuiRedemandeToutPrendAussiLesElementsRemis) {
  using Evenement = bool (*)(Suivi&);
  const Evenement evenements[] = {
      [](Suivi& s) { return s.generation(3); },
      [](Suivi& s) {
        return s.poserRacines(Racines({"/r", "/s"})).changees;
      },
      [](Suivi& s) { return s.toutEffacer().empty(); },
      [](Suivi& s) { return s.demander("/r/a"); },
  };
  for (const Evenement evenement : evenements) {
    Suivi suivi;
    suivi.poserRacines(Racines({"/r"}));
    ASSERT_TRUE(suivi.demander("/r/a"));
    suivi.remettre(suivi.lots().at(0));
    ASSERT_TRUE(evenement(suivi));
    EXPECT_EQ(tousLesLots(suivi), (Chemins{"/r/a"}));
    EXPECT_FALSE(suivi.reprendre()) << "asked once, not twice";
    EXPECT_TRUE(suivi.lots().empty());
  }
}

TEST_F(SuiviAvecRacines, LaGenerationCompteChaqueChangement) {
  placer({"/r/a"}, {"a-jour"});
  EXPECT_TRUE(suivi_.generation(7));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a"}));
  EXPECT_FALSE(suivi_.generation(7));
  EXPECT_TRUE(suivi_.lots().empty());
  EXPECT_TRUE(suivi_.generation(6));
  EXPECT_TRUE(suivi_.generation(0));
  EXPECT_TRUE(suivi_.generation(UINT64_MAX));
  EXPECT_FALSE(suivi_.generation(UINT64_MAX));
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a"}));
}

TEST_F(SuiviAvecRacines, ToutEffacerNommeLesPastillesPoseesDansLOrdre) {
  placer({"/r/b", "/r/a", "/r/c"}, {"en-cours", "a-jour", ""});
  ASSERT_TRUE(suivi_.generation(9));
  suivi_.lots();
  EXPECT_EQ(suivi_.toutEffacer(), (Chemins{"/r/a", "/r/b"}));
  // Still tracked, all to ask, no badge placed, the generation forgotten.
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a", "/r/b", "/r/c"}));
  EXPECT_TRUE(suivi_.toutEffacer().empty());
  EXPECT_TRUE(suivi_.generation(9));
  EXPECT_EQ(suivi_.appliquer(Chemins{"/r/a"}, Chemins{"a-jour"}),
            (Changements{{"/r/a", "a-jour"}}));
}

TEST_F(SuiviAvecRacines, ToutEffacerSansPastillePoseeRedemandeQuandMemeTout) {
  placer({"/r/a", "/r/b"}, {"", "inconnu"});
  EXPECT_TRUE(suivi_.toutEffacer().empty());
  EXPECT_EQ(tousLesLots(suivi_), (Chemins{"/r/a", "/r/b"}));
}

// The Finder's calls, the sends, the answers and the link's events all at once: nothing
// tracked may be lost, whatever the interleaving.
TEST(SuiviConcurrent, AucunElementSuiviNeSePerdSousDesAppelsConcurrents) {
  Suivi suivi;
  suivi.poserRacines(Racines({"/r"}));
  constexpr int nombre = 2000;
  std::atomic<int> enCours{3};

  std::thread finder([&] {
    for (int i = 0; i < nombre; ++i) {
      EXPECT_TRUE(suivi.demander("/r/d" + std::to_string(i % 7) + "/f" + std::to_string(i)));
    }
    --enCours;
  });
  // Other items handed over in batches, as the badge pipeline does.
  std::thread pipeline([&] {
    for (int i = 0; i < nombre; i += 50) {
      Chemins lot;
      for (int k = i; k < i + 50; ++k) {
        lot.push_back("/r/e" + std::to_string(k % 5) + "/g" + std::to_string(k));
      }
      EXPECT_EQ(suivi.demanderTous(lot), 50);
    }
    --enCours;
  });
  std::thread lien([&] {
    for (std::uint64_t g = 0; g < 200; ++g) {
      suivi.generation(g);
      if (g % 16 == 0) suivi.toutEffacer();
      suivi.poserRacines(Racines(g % 2 ? Chemins{"/r"} : Chemins{"/r", "/s"}));
      suivi.oublier("/r/ailleurs");
    }
    --enCours;
  });
  std::thread envois([&] {
    bool dernier = false;
    do {
      dernier = enCours == 0;
      for (const Chemins& lot : suivi.lots()) {
        for (const auto& [chemin, pastille] : suivi.appliquer(lot, Chemins(lot.size(), "a-jour"))) {
          EXPECT_TRUE(pastille == "a-jour" || pastille.empty()) << chemin;
        }
      }
    } while (!dernier);
  });
  finder.join();
  pipeline.join();
  lien.join();
  envois.join();

  // Every item is tracked and none is left to ask; new roots ask them all once.
  EXPECT_TRUE(suivi.lots().empty());
  suivi.poserRacines(Racines({"/r", "/t"}));
  EXPECT_EQ(tousLesLots(suivi).size(), static_cast<std::size_t>(2 * nombre));
}

}  // namespace
}  // namespace mirune
