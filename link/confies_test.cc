// Menu gestures entrusted to the link until a connection is accepted.
#include <set>
#include <thread>

#include "link/banc_du_lien_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::absente;
using test::refuse;

class ConfiesTest : public test::BancDuLien {
 protected:
  // The gestures the application reads once it has spoken first on the connection:
  // `attendus` of them (waited for), then any other that comes before the "etat" request
  // this sends last. The link writes its gestures once it has read a line of the checked
  // process, so they are waited for, not assumed already there.
  std::vector<test::RequeteRecue> gestesRecus(Lien& lien, std::size_t attendus) {
    EXPECT_TRUE(application->envoyer("{}\n"));
    std::vector<test::RequeteRecue> recus;
    while (recus.size() < attendus) {
      auto requete = application->attendreRequete();
      if (!requete) break;
      recus.push_back(*requete);
    }
    lien.demander(Demande::etat(), nullptr);
    while (auto requete = application->attendreRequete()) {
      if (requete->q == "etat") break;
      recus.push_back(*requete);
    }
    return recus;
  }
};

TEST_F(ConfiesTest, LeDernierGesteDUnMotRemplaceLePrecedentEtToutPartApresLaConnexion) {
  const auto lien = lancer();
  ASSERT_TRUE(temoin->attendre(absente));
  lien->confier(Demande::copierLeLien({"/a"}), 60);
  lien->confier(Demande::copierLeLien({"/b", "/c"}), 60);
  lien->confier(Demande::envoyer({"/d"}), 60);
  EXPECT_FALSE(lien->connecte());

  ASSERT_TRUE(application->ecouter());
  ASSERT_TRUE(relies());
  const auto envois = gestesRecus(*lien, 2);
  std::set<std::pair<std::string, std::vector<std::string>>> recus;
  for (const auto& requete : envois)
    recus.insert({requete.q, requete.chemins.value_or(std::vector<std::string>{})});
  const std::set<std::pair<std::string, std::vector<std::string>>> attendus = {
      {"copier-lien", {"/b", "/c"}}, {"envoyer", {"/d"}}};
  EXPECT_EQ(recus, attendus);
  EXPECT_EQ(envois.size(), 2u);
}

TEST_F(ConfiesTest, UnGesteFaitPendantLaConnexionPartAussitot) {
  application->repondreAutomatiquement([](const test::RequeteRecue&) { return "{\"recu\":true}"; });
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  lien->confier(Demande::envoyer({"/x"}), 60);
  const auto requete = application->attendreRequete();
  ASSERT_TRUE(requete.has_value());
  EXPECT_EQ(requete->q, "envoyer");
  EXPECT_EQ(requete->chemins, (std::vector<std::string>{"/x"}));
  // Sent once: the next connection brings nothing.
  application->couper();
  ASSERT_TRUE(relies(2));
  EXPECT_TRUE(gestesRecus(*lien, 0).empty());
}

// The owner hears of a gesture once the application has answered it, and never of one it
// left unanswered.
TEST_F(ConfiesTest, LaReponseDeLApplicationAUnGesteEstSignalee) {
  const auto lien = lancer();
  ASSERT_TRUE(temoin->attendre(absente));
  lien->confier(Demande::copierLeLien({"/a", "/b"}), 60);
  application->repondreAutomatiquement(
      [](const test::RequeteRecue& requete) -> std::optional<std::string> {
        if (requete.q == "envoyer") return std::nullopt;  // left unanswered
        return "{\"recu\":true}";
      });
  ASSERT_TRUE(application->ecouter());
  ASSERT_TRUE(relies());
  ASSERT_TRUE(application->envoyer("{}\n"));  // gestures go once the application has spoken
  EXPECT_TRUE(temoin->attendre("gesteRecu copier-lien 2"));

  lien->confier(Demande::envoyer({"/c"}), 60);
  ASSERT_TRUE(temoin->attendre("sansReponse envoyer 1"));
  EXPECT_EQ(temoin->nombre("gesteRecu envoyer 1"), 0u);
}

// While a gesture waits, failed attempts come every half second, not every `cadence`.
TEST_F(ConfiesTest, LesEssaisSeSuiventToutesLesDemiSecondesTantQuUnGesteAttend) {
  auto r = reglages();
  r.cadence = 30.0;
  const auto lien = creer(r);
  lien->confier(Demande::copierLeLien({"/a"}), 60);  // asks for an attempt at once
  lien->demarrer();                                  // already scheduled: no other
  ASSERT_TRUE(temoin->attendre(absente));
  ASSERT_TRUE(application->ecouter());
  const auto debut = std::chrono::steady_clock::now();
  ASSERT_TRUE(relies());
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
  const auto envois = gestesRecus(*lien, 1);
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_EQ(envois[0].q, "copier-lien");
}

// Attempts at 0, 0.5 and 1.0 s; the last finds the gesture expired and drops it, and the
// next comes after `cadence` (at 3.5 s), not 0.5 s later: the application that opens at
// 1.6 s is reached at about 3.5 s, and the gesture is never sent.
TEST_F(ConfiesTest, UnGesteExpireNEstJamaisEnvoyeEtLaCadenceRevient) {
  auto r = reglages();
  r.cadence = 2.5;
  const auto lien = creer(r);
  const auto debut = std::chrono::steady_clock::now();
  lien->confier(Demande::copierLeLien({"/a"}), 0.6);
  ASSERT_TRUE(temoin->attendre(absente));
  std::this_thread::sleep_until(debut + 1600ms);
  ASSERT_TRUE(application->ecouter());
  ASSERT_TRUE(relies());
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 2750ms);
  EXPECT_TRUE(gestesRecus(*lien, 0).empty());
}

// A refused listener neither drops the waiting gesture nor is tried again sooner because
// of it; the gesture goes once a listener is accepted.
TEST_F(ConfiesTest, UnRefusGardeLesGestesEtNAvancePasLEssaiSuivant) {
  signature->refuserTout();
  ASSERT_TRUE(application->ecouter());
  auto r = reglages();
  r.apresRefus = 1.0;
  const auto lien = lancer(r);
  ASSERT_TRUE(temoin->attendre(refuse));
  const auto refus = std::chrono::steady_clock::now();
  signature->accepterTout();
  lien->confier(Demande::envoyer({"/e"}), 60);
  // The refused connection was the application's first.
  ASSERT_TRUE(temoin->attendre("connexion 1") && application->attendreConnexions(2));
  EXPECT_GE(std::chrono::steady_clock::now() - refus, 800ms);
  EXPECT_EQ(application->connexions(), 2u);
  const auto envois = gestesRecus(*lien, 1);
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_EQ(envois[0].q, "envoyer");
}

// A gesture entrusted while the end of a connection is being reported (here from the
// `coupe` callback itself) asks for an attempt at once; that attempt comes only after the
// end is fully reported, so the owner never sees the new connection before the old one's
// end.
TEST_F(ConfiesTest, UnGesteConfiePendantLaCoupureReconnecteApresElle) {
  ASSERT_TRUE(application->ecouter());
  auto r = reglages();
  r.cadence = 30.0;
  const auto lien = creer(r);
  lien->surEtat = [ancien = lien->surEtat,
                   faible = std::weak_ptr<Lien>(lien)](const EtatDuLien& e) {
    ancien(e);
    if (e != EtatDuLien::coupe()) return;
    if (const auto tenu = faible.lock()) tenu->confier(Demande::copierLeLien({"/g"}), 60);
  };
  lien->demarrer();
  ASSERT_TRUE(relies());
  application->couper();
  ASSERT_TRUE(relies(2));  // long before `cadence`
  EXPECT_EQ(temoin->textes(),
            (std::vector<std::string>{test::relie, "connexion 1", test::coupe, "connexion 0",
                                      test::relie, "connexion 1"}));
  const auto envois = gestesRecus(*lien, 1);
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_EQ(envois[0].chemins, (std::vector<std::string>{"/g"}));
}

TEST_F(ConfiesTest, PresserDemandeUnEssaiSansAvancerCeluiQuiEstPrevu) {
  auto r = reglages();
  r.cadence = 30.0;
  const auto lien = creer(r);
  lien->presser();  // not started: presser asks for an attempt all the same
  ASSERT_TRUE(temoin->attendre(absente));
  ASSERT_TRUE(application->ecouter());
  lien->presser();  // an attempt is already scheduled in 30 s: not brought forward
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(application->connexions(), 0u);
}

}  // namespace
}  // namespace mirune
