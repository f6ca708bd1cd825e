// The badge pipeline under load and at the edges of a conversation: an application that
// announces new generations faster than it answers, one that answers its state late, and
// the moment between a connection and the application's first line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/banc_de_l_extension_test.h"
#include "platform/hote/espace_de_travail.h"
#include "testsupport/application_de_test.h"
#include "testsupport/espace_de_travail_enregistreur.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::BancDeLExtension;
using test::Jalon;

std::size_t nombreDe(const test::ApplicationFactice& application, const std::string& mot,
                     std::size_t apres = 0) {
  const auto requetes = application.requetes();
  std::size_t nombre = 0;
  for (std::size_t i = apres; i < requetes.size(); ++i) nombre += requetes[i].q == mot;
  return nombre;
}

// Answers "pastilles" with "a-jour" for every path, "recu" to gestures, and nothing to
// the state request: an application that does not answer it in time.
test::ApplicationFactice::Repondeur sansReponseALEtat() {
  return [](const test::RequeteRecue& requete) -> std::optional<std::string> {
    if (requete.q == "etat") return std::nullopt;
    if (requete.q == "pastilles" && requete.chemins) {
      std::vector<std::string> mots(requete.chemins->size(), "a-jour");
      return "{\"pastilles\":" + test::tableauJson(mots) + "}";
    }
    return "{\"recu\":true}";
  };
}

class Charge : public ::testing::Test {
 protected:
  Charge() : espace(std::make_shared<test::EspaceDeTravailEnregistreur>()) {
    espace->completerAussitot(std::nullopt);
  }
  ~Charge() override { banc.extension.reset(); }

  BancDeLExtension banc;
  std::shared_ptr<test::EspaceDeTravailEnregistreur> espace;
  const ObjetDuProcessus<EspaceDeTravail>::Remplacement espaceEnPlace{espaceDeTravailDuProcessus(),
                                                                      espace};
};

// An application that pushes a new generation every 0.1 s over many tracked items. While
// it answers, a file it marks "en-cours" shows so within 5 s of pushes and a gesture
// reaches it; while it answers no badge, what the extension asks it is bounded by the
// batches in flight, not by the number of generations.
TEST_F(Charge, UnFluxDeGenerationsNEmpilePasLesDemandes) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  constexpr int articles = 6000;  // 24 batches: more than the batches in flight
  for (int i = 0; i < articles; ++i) {
    banc.extension->requestBadgeIdentifier(banc.chemin("f" + std::to_string(i)));
  }
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(
      banc.attendrePastilles({{banc.chemin("f0"), "a-jour"},
                              {banc.chemin("f" + std::to_string(articles - 1)), "a-jour"}}));

  std::uint64_t gen = 1;
  const auto pousser = [&] {
    ASSERT_TRUE(banc.application->pousser(++gen, {banc.racine}, true));
    ASSERT_TRUE(banc.attendreJalon(Jalon::poussee));
    ASSERT_TRUE(banc.passerLaFenetre());
  };

  // A file being written: "en-cours" within 50 generations (5 s), a gesture delivered.
  const std::string ecrit = banc.chemin("f" + std::to_string(articles / 2));
  banc.poserPastille(ecrit, "en-cours");
  banc.env.controleur->poserSelection({{banc.chemin("f1")}});
  int poussees = 0;
  for (; poussees < 50; ++poussees) {
    pousser();
    if (poussees == 10) banc.extension->copierLeLien(NSMenuItem("", "copierLeLien:", ""));
    if (banc.env.controleur->pastilleDe(ecrit).value_or("") == "en-cours" && poussees > 10) break;
  }
  EXPECT_LT(poussees, 50);
  EXPECT_TRUE(banc.attendrePastilles({{ecrit, "en-cours"}}));
  EXPECT_TRUE(banc.attendreRequete("copier-lien"));

  // The application stops answering badges: 20 more generations ask it at most the batches
  // in flight, not 20 rounds of 24.
  banc.nePasRepondreAuxPastilles(true);
  const auto avant = banc.application->requetes().size();
  for (int i = 0; i < 20; ++i) pousser();
  // A gesture goes before any batch still queued: once it is read, so are those written.
  banc.extension->copierLeLien(NSMenuItem("", "copierLeLien:", ""));
  ASSERT_TRUE(banc.attendreRequete("copier-lien"));
  EXPECT_LE(nombreDe(*banc.application, "pastilles", avant),
            static_cast<std::size_t>(FinderSync::Coeur::lotsEnVolMax));
  EXPECT_EQ(espace->ouvertures().size(), 0u);
}

// The application answers its state after the deadline: its late line confirms the
// conversation, and the badges asked meanwhile go at once, without waiting for a push or
// for the clock.
TEST_F(Charge, UneReponseTardiveALEtatLibereAussitotLesPastilles) {
  banc.application->repondreAutomatiquement(sansReponseALEtat());
  ASSERT_TRUE(banc.construire());  // nobody listens yet
  const auto a = banc.chemin("a"), b = banc.chemin("b");
  banc.extension->requestBadgeIdentifier(a);
  banc.extension->requestBadgeIdentifier(b);
  ASSERT_TRUE(banc.passerLaFenetre());

  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.avancer(BancDeLExtension::reglages().cadence));
  ASSERT_TRUE(banc.attendreJalon(Jalon::connexion));
  const auto etat = banc.attendreRequete("etat");
  ASSERT_TRUE(etat);
  ASSERT_TRUE(banc.avancer(BancDeLExtension::reglages().delaiReponse));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));  // given up
  ASSERT_TRUE(
      banc.attendrePhrase("l'application n'a pas répondu en dix secondes à une demande « etat »"));
  EXPECT_EQ(nombreDe(*banc.application, "pastilles"), 0u);

  ASSERT_TRUE(banc.application->repondre(etat->id, "{\"gen\":1}"));
  // No clock move: the batch goes on the application's line alone.
  const auto pastilles = banc.attendreRequete("pastilles");
  ASSERT_TRUE(pastilles) << "the badges asked meanwhile were held back";
  EXPECT_EQ(pastilles->chemins, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(banc.attendrePastilles({{a, "a-jour"}, {b, "a-jour"}}));
}

// Between the connection and the application's first line, a checked application is
// there: a gesture launches nothing and waits for it, and the menu leaves the roots the
// application is about to give as they are, whatever the roots file says.
TEST_F(Charge, AvantLaPremiereLigneUnGesteNeLanceRienEtLesRacinesRestent) {
  test::BundleDeTest(banc.env.dossier.sous("Mirune.app"))
      .identifiant("cloud.mirune.bureau")
      .ecrire();
  banc.application->repondreAutomatiquement(sansReponseALEtat());
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreJalon(Jalon::connexion));
  const auto etat = banc.attendreRequete("etat");
  ASSERT_TRUE(etat);

  const std::string autre = banc.env.dossier.sous("Autre");
  banc.env.ecrireRacines({autre});
  banc.env.controleur->poserSelection({{banc.chemin("a")}});
  const auto menu = banc.extension->menu(FIMenuKind::contextualMenuForItems);
  ASSERT_TRUE(menu) << "the roots were replaced by the file's";
  EXPECT_EQ(banc.env.controleur->directoryURLs().count(autre), 0u);
  banc.extension->copierLeLien(NSMenuItem("", "copierLeLien:", ""));
  EXPECT_EQ(espace->ouvertures().size(), 0u) << "a second copy of the application was launched";

  // The application speaks: the gesture kept for it goes.
  ASSERT_TRUE(
      banc.application->repondre(etat->id, "{\"gen\":1,\"racines\":[\"" + banc.racine + "\"]}"));
  const auto geste = banc.attendreRequete("copier-lien");
  ASSERT_TRUE(geste);
  EXPECT_EQ(geste->chemins, (std::vector<std::string>{banc.chemin("a")}));
  EXPECT_EQ(espace->ouvertures().size(), 0u);
}

// A flood of pushes, each with some 60 KB of roots that differ from the last: the
// extension applies the newest at most once per 0.1 s, and so sets the Finder's watched
// folders (not once per push, which would flood the host), and once the flood ends with
// the connection, the link comes back at its cadence.
TEST_F(Charge, UnDelugeDePousseesNeNoiePasLExtension) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto surveillances = [&] {
    std::size_t nombre = 0;
    for (const auto& appel : banc.env.controleur->appels()) {
      nombre += appel.genre == Appel::Genre::setDirectoryURLs;
    }
    return nombre;
  };
  const auto avant = surveillances();

  constexpr int poussees = 600;
  std::vector<std::string> racines;
  for (int p = 0; p < poussees; ++p) {
    racines.clear();
    for (int i = 0; i < 1000; ++i) {
      racines.push_back(banc.env.dossier.sous("d" + std::to_string(p)) + "/racine-" +
                        std::to_string(i) + "-" + std::string(20, 'x'));
    }
    ASSERT_TRUE(banc.application->pousser(static_cast<std::uint64_t>(p + 2), racines, true));
  }
  // The news are applied once per 0.1 s: the clock moves by that whenever the pushes read
  // so far wait for it.
  std::size_t tours = 0;
  while (banc.jalons->nombre(Jalon::poussee) < static_cast<std::size_t>(poussees)) {
    ASSERT_LT(tours, 50u) << "the pushes were not all applied";
    const auto vues = banc.jalons->nombre(Jalon::poussee);
    ASSERT_TRUE(banc.avancer(FinderSync::Coeur::fenetreDEnvoi));
    ++tours;
    banc.jalons->attendre(Jalon::poussee, vues + 1, std::chrono::seconds(1));
  }
  EXPECT_LE(surveillances() - avant, tours);
  EXPECT_LE(surveillances() - avant, 10u) << "the watched folders were set for each push";
  EXPECT_EQ(banc.env.controleur->directoryURLs().count(racines.back()), 1u)
      << "the last roots pushed are not the ones watched";

  banc.application->couper();
  ASSERT_TRUE(banc.attendreJalon(Jalon::coupure));
  ASSERT_TRUE(banc.avancer(BancDeLExtension::reglages().cadence));
  EXPECT_TRUE(banc.attendreJalon(Jalon::connexion)) << "the link did not come back";
}

}  // namespace
}  // namespace mirune
