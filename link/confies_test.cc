// Menu gestures entrusted to the link until a connection is accepted.
#include <functional>
#include <set>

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
  lien->confier(Demande::copierLeLien({"/a"}), 60s);
  lien->confier(Demande::copierLeLien({"/b", "/c"}), 60s);
  lien->confier(Demande::envoyer({"/d"}), 60s);
  EXPECT_FALSE(lien->connecte());

  ASSERT_TRUE(application->ecouter());
  ASSERT_TRUE(avancer(reglages().cadence));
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
  lien->confier(Demande::envoyer({"/x"}), 60s);
  const auto requete = application->attendreRequete();
  ASSERT_TRUE(requete.has_value());
  EXPECT_EQ(requete->q, "envoyer");
  EXPECT_EQ(requete->chemins, (std::vector<std::string>{"/x"}));
  // Sent once: the next connection brings nothing.
  application->couper();
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  ASSERT_TRUE(avancer(reglages().cadence));
  ASSERT_TRUE(relies(2));
  EXPECT_TRUE(gestesRecus(*lien, 0).empty());
}

// The owner hears of a gesture once the application has answered it, and never of one it
// left unanswered.
TEST_F(ConfiesTest, LaReponseDeLApplicationAUnGesteEstSignalee) {
  application->repondreAutomatiquement(
      [](const test::RequeteRecue& requete) -> std::optional<std::string> {
        if (requete.q == "envoyer") return std::nullopt;  // left unanswered
        return "{\"recu\":true}";
      });
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  lien->confier(Demande::copierLeLien({"/a", "/b"}), 60s);
  EXPECT_TRUE(temoin->attendre("gesteRecu copier-lien 2"));

  lien->confier(Demande::envoyer({"/c"}), 60s);
  while (auto requete = application->attendreRequete()) {
    if (requete->q == "envoyer") break;
  }
  ASSERT_TRUE(avancer(reglages().delaiReponse));
  ASSERT_TRUE(temoin->attendre("sansReponse envoyer 1"));
  EXPECT_EQ(temoin->nombre("gesteRecu envoyer 1"), 0u);
}

// While a gesture waits, failed attempts come every half second, not every `cadence`.
TEST_F(ConfiesTest, LesEssaisSeSuiventToutesLesDemiSecondesTantQuUnGesteAttend) {
  const auto lien = creer(reglages());
  lien->confier(Demande::copierLeLien({"/a"}), 60s);  // asks for an attempt at once
  lien->demarrer();                                   // already scheduled: no other
  ASSERT_TRUE(temoin->attendre(absente));
  ASSERT_TRUE(application->ecouter());
  ASSERT_TRUE(avancer(499ms));
  EXPECT_EQ(verifications(), 0u);
  ASSERT_TRUE(avancer(1ms));
  ASSERT_TRUE(relies());
  const auto envois = gestesRecus(*lien, 1);
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_EQ(envois[0].q, "copier-lien");
}

// Attempts every half second until the gesture's deadline, on the link's clock (which the
// wall clock does not move); the attempt that finds it passed (a deadline equal to the time
// has passed) drops it, and the next comes after `cadence`. The application that opens
// meanwhile is reached then, and the gesture is never sent.
TEST_F(ConfiesTest, UnGesteExpireNEstJamaisEnvoyeEtLaCadenceRevient) {
  const auto r = reglages();
  const auto lien = creer(r);
  lien->confier(Demande::copierLeLien({"/a"}), 60s);
  ASSERT_TRUE(temoin->attendre(absente));
  ASSERT_TRUE(avancer(59500ms));  // one attempt, at 0.5 s; the next is due at 60 s
  ASSERT_TRUE(avancer(500ms));    // due at the deadline: drops the gesture
  ASSERT_TRUE(application->ecouter());
  ASSERT_TRUE(avancer(r.cadence - 1ms));
  EXPECT_EQ(verifications(), 0u) << "the half-second cadence outlived the gesture";
  ASSERT_TRUE(avancer(1ms));
  ASSERT_TRUE(relies());
  EXPECT_TRUE(gestesRecus(*lien, 0).empty());
}

// A refused listener neither drops the waiting gesture nor is tried again sooner because
// of it; the gesture goes once a listener is accepted.
TEST_F(ConfiesTest, UnRefusGardeLesGestesEtNAvancePasLEssaiSuivant) {
  signature->refuserTout();
  ASSERT_TRUE(application->ecouter());
  const auto r = reglages();
  const auto lien = lancer(r);
  ASSERT_TRUE(temoin->attendre(refuse));
  signature->accepterTout();
  lien->confier(Demande::envoyer({"/e"}), 60s);
  ASSERT_TRUE(avancer(r.apresRefus - 1ms));
  EXPECT_EQ(verifications(), 1u) << "the gesture brought the attempt forward";
  ASSERT_TRUE(avancer(1ms));
  // The refused connection was the application's first.
  ASSERT_TRUE(temoin->attendre("connexion 1") && application->attendreConnexions(2));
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
  auto rappels = this->rappels();
  const auto faible = std::make_shared<std::weak_ptr<Lien>>();
  rappels.surEtat = [ancien = rappels.surEtat, faible](const EtatDuLien& e) {
    ancien(e);
    if (e != EtatDuLien::coupe()) return;
    if (const auto tenu = faible->lock()) tenu->confier(Demande::copierLeLien({"/g"}), 60s);
  };
  const auto lien = creer(reglages(), rappels);
  *faible = lien;
  lien->demarrer();
  ASSERT_TRUE(relies());
  application->couper();
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  ASSERT_TRUE(relies(2));  // the test's clock has not moved: long before `cadence`
  EXPECT_EQ(temoin->textes(),
            (std::vector<std::string>{test::relie, "connexion 1", test::coupe, "connexion 0",
                                      test::relie, "connexion 1"}));
  const auto envois = gestesRecus(*lien, 1);
  ASSERT_EQ(envois.size(), 1u);
  EXPECT_EQ(envois[0].chemins, (std::vector<std::string>{"/g"}));
}

// A gesture made while the next attempt waits for `cadence` (the application is being
// opened for it) brings that attempt forward to half a second from now; so does presser().
// One that waits after a refused listener is not brought forward (see
// UnRefusGardeLesGestesEtNAvancePasLEssaiSuivant).
TEST_F(ConfiesTest, UnGesteAvanceLEssaiOrdinaireAUneDemiSeconde) {
  const std::vector<std::pair<const char*, std::function<void(Lien&)>>> gestes = {
      {"confier", [](Lien& lien) { lien.confier(Demande::envoyer({"/f"}), 60s); }},
      {"presser", [](Lien& lien) { lien.presser(); }},
  };
  for (const auto& [nom, geste] : gestes) {
    SCOPED_TRACE(nom);
    application = std::make_unique<test::ApplicationFactice>(dossier.chemin());
    temoin = std::make_shared<test::Temoin>();
    signature->oublierLesAppels();
    const auto lien = lancer();
    ASSERT_TRUE(temoin->attendre(absente));
    ASSERT_TRUE(application->ecouter());
    ASSERT_TRUE(avancer(1s));  // the attempt now waits four more seconds
    geste(*lien);
    ASSERT_TRUE(avancer(499ms));
    EXPECT_EQ(verifications(), 0u) << "brought forward too far";
    ASSERT_TRUE(avancer(1ms));
    EXPECT_EQ(verifications(), 1u) << "not brought forward";
    ASSERT_TRUE(relies());
    lien->arreter();
  }
}

TEST_F(ConfiesTest, PresserSansConnexionNiEssaiPrevuDemandeUnEssai) {
  const auto lien = creer(reglages());
  lien->presser();  // not started: presser asks for an attempt all the same
  ASSERT_TRUE(temoin->attendre(absente));
}

}  // namespace
}  // namespace mirune
