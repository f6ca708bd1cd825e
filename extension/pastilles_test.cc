// Badges end to end: the Finder's requests, the link to a fake application on a real
// socket, the answers, pushes and losses of connection, and what the Finder is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "extension/banc_de_l_extension_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::BancDeLExtension;
using test::Jalon;

std::vector<Appel> badgesPoses(const ControleurEnregistreur& controleur, std::uint64_t apres) {
  std::vector<Appel> poses;
  for (auto& appel : controleur.appels(apres)) {
    if (appel.genre == Appel::Genre::setBadgeIdentifier) poses.push_back(std::move(appel));
  }
  return poses;
}

std::uint64_t dernierAppel(const ControleurEnregistreur& controleur) {
  const auto appels = controleur.appels();
  return appels.empty() ? 0 : appels.back().numero;
}

class Pastilles : public ::testing::Test {
 protected:
  BancDeLExtension banc;
};

// Connection up, state answer, push, connection ended, and back: the Finder calls and
// request lines each produces.
TEST_F(Pastilles, CycleDUneConnexion) {
  ASSERT_TRUE(banc.construire());  // nobody listens yet: the items wait in the store
  const auto a = banc.chemin("a"), b = banc.chemin("b"), c = banc.chemin("c");
  banc.extension->requestBadgeIdentifier(b);
  banc.extension->requestBadgeIdentifier(a);
  banc.poserPastille(b, "en-cours");
  ASSERT_TRUE(banc.passerLaFenetre());  // their window ends with the link down

  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.connecter());
  ASSERT_TRUE(banc.attendrePhrase(BancDeLExtension::relie));
  const auto etat = banc.attendreRequete("etat");
  ASSERT_TRUE(etat);
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto premier = banc.attendreRequete("pastilles");
  ASSERT_TRUE(premier);
  EXPECT_EQ(premier->chemins, (std::vector<std::string>{a, b}));
  ASSERT_TRUE(banc.attendrePastilles({{a, "a-jour"}, {b, "en-cours"}}));

  // A push that repeats the roots and generation plans nothing: the next send carries
  // only the newly requested item.
  ASSERT_TRUE(banc.application->pousser(1, {banc.racine}, true));
  ASSERT_TRUE(banc.attendreJalon(Jalon::poussee));
  banc.extension->requestBadgeIdentifier(c);
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto seul = banc.attendreRequete("pastilles");
  ASSERT_TRUE(seul);
  EXPECT_EQ(seul->chemins, (std::vector<std::string>{c}));
  ASSERT_TRUE(banc.attendrePastilles({{c, "a-jour"}}));

  // A new generation asks everything again; only the badge that differs is set.
  const auto avant = dernierAppel(*banc.env.controleur);
  banc.poserPastille(a, "a-vous");
  ASSERT_TRUE(banc.application->pousser(2, {banc.racine}, true));
  ASSERT_TRUE(banc.attendreJalon(Jalon::poussee));
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto tout = banc.attendreRequete("pastilles");
  ASSERT_TRUE(tout);
  EXPECT_EQ(tout->chemins, (std::vector<std::string>{a, b, c}));
  ASSERT_TRUE(banc.attendrePastilles({{a, "a-vous"}}));
  const auto poses = badgesPoses(*banc.env.controleur, avant);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0].url, a);

  // The application quits: "coupe", then every badge cleared at once, in path order.
  const auto avantCoupure = dernierAppel(*banc.env.controleur);
  const auto requetesAvant = banc.application->requetes().size();
  banc.application->quitter();
  ASSERT_TRUE(banc.attendreJalon(Jalon::coupure));
  ASSERT_TRUE(banc.attendrePhrase(BancDeLExtension::coupe));
  ASSERT_TRUE(banc.attendrePastilles({{a, ""}, {b, ""}, {c, ""}}));
  const auto effaces = badgesPoses(*banc.env.controleur, avantCoupure);
  ASSERT_EQ(effaces.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(effaces[i].url, (std::vector<std::string>{a, b, c})[i]);
    EXPECT_EQ(effaces[i].identifiant, "");
  }
  EXPECT_EQ(banc.application->requetes().size(), requetesAvant);

  // It comes back: the state, then every item asked again and the badges restored.
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.connecter());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto retour = banc.attendreRequete("pastilles");
  ASSERT_TRUE(retour);
  EXPECT_EQ(retour->chemins, (std::vector<std::string>{a, b, c}));
  EXPECT_TRUE(banc.attendrePastilles({{a, "a-vous"}, {b, "en-cours"}, {c, "a-jour"}}));
}

TEST_F(Pastilles, UneRafaleDeSixCentsArticlesPartEnTroisLotsOrdonnes) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendrePhrase(BancDeLExtension::relie));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  // The state answer opened a gathering window of its own: spend it on one item first, so
  // that the burst opens the next one itself.
  banc.extension->requestBadgeIdentifier(banc.chemin("amorce"));
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(banc.attendreRequete("pastilles"));

  std::vector<std::string> chemins;
  for (int i = 0; i < 600; ++i) {
    char nom[16];
    std::snprintf(nom, sizeof nom, "f%03d", (i * 7919) % 600);  // requested out of order
    chemins.push_back(banc.chemin(nom));
  }
  for (const auto& chemin : chemins) banc.extension->requestBadgeIdentifier(chemin);
  // Nothing goes before the end of the gathering window.
  const auto envois = banc.jalons->nombre(Jalon::envoi);
  ASSERT_TRUE(banc.horloge->calmer());
  ASSERT_TRUE(banc.avancer(FinderSync::Coeur::fenetreDEnvoi - 1ms));
  EXPECT_EQ(banc.jalons->nombre(Jalon::envoi), envois);
  ASSERT_TRUE(banc.avancer(1ms));
  EXPECT_EQ(banc.jalons->nombre(Jalon::envoi), envois + 1);

  std::vector<std::string> recus;
  std::vector<std::size_t> tailles;
  while (recus.size() < chemins.size()) {
    const auto requete = banc.attendreRequete("pastilles");
    ASSERT_TRUE(requete && requete->chemins);
    EXPECT_LE(requete->chemins->size(), 256u);
    EXPECT_TRUE(std::is_sorted(requete->chemins->begin(), requete->chemins->end()));
    tailles.push_back(requete->chemins->size());
    recus.insert(recus.end(), requete->chemins->begin(), requete->chemins->end());
  }
  std::sort(chemins.begin(), chemins.end());
  auto tries = recus;
  std::sort(tries.begin(), tries.end());
  EXPECT_EQ(tries, chemins);  // each asked once
  // A burst within one gathering window makes one send: three batches, ascending.
  EXPECT_EQ(tailles, (std::vector<std::size_t>{256, 256, 88}));
  EXPECT_EQ(recus, chemins);
}

// 256 items of about 2 KB would make a line over the protocol's limit in one batch: each
// of them is asked all the same, and badged.
TEST_F(Pastilles, DesCheminsLongsSontTousDemandes) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  std::map<std::string, std::string> attendues;
  for (int i = 0; i < 256; ++i) {
    char nom[16];
    std::snprintf(nom, sizeof nom, "%03d/", i);
    const std::string chemin = banc.chemin(nom + std::string(2100, 'x'));
    attendues[chemin] = "a-jour";
    banc.extension->requestBadgeIdentifier(chemin);
  }
  ASSERT_TRUE(banc.passerLaFenetre());
  EXPECT_TRUE(banc.attendrePastilles(attendues));
}

// An item inside the roots whose path is too long for any request is never asked: it goes
// without badge, the log says so, and the items sent with it are asked and badged.
TEST_F(Pastilles, UnCheminTropLongPourUneDemandeEstSignaleEtLesAutresPartent) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto a = banc.chemin("a");
  banc.extension->requestBadgeIdentifier(banc.chemin(std::string(4100, 'x')));
  banc.extension->requestBadgeIdentifier(a);
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto requete = banc.attendreRequete("pastilles");
  ASSERT_TRUE(requete);
  EXPECT_EQ(requete->chemins, (std::vector<std::string>{a}));
  EXPECT_TRUE(banc.attendrePastilles({{a, "a-jour"}}));
  EXPECT_TRUE(banc.env.journal->attendre([](const Entree& e) {
    return e.niveau == Niveau::erreur && e.phrase.starts_with("chemin d'élément impossible");
  }));
}

TEST_F(Pastilles, ReponsesQuiNeChangentRien) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto a = banc.chemin("a"), b = banc.chemin("b");

  // An answer of the wrong length changes nothing.
  banc.repondreDeTravers(true);
  banc.extension->requestBadgeIdentifier(a);
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(banc.attendreRequete("pastilles"));
  // An answer for an item forgotten meanwhile is dropped.
  banc.repondreDeTravers(false);
  banc.nePasRepondreAuxPastilles(true);
  banc.extension->requestBadgeIdentifier(b);
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto pourB = banc.attendreRequete("pastilles");
  ASSERT_TRUE(pourB);
  banc.extension->endObservingDirectory(banc.racine);
  ASSERT_TRUE(banc.application->repondre(pourB->id, R"({"pastilles":["a-jour"]})"));
  // An item outside every root is neither tracked nor asked: the next send carries only
  // the item inside.
  banc.nePasRepondreAuxPastilles(false);
  banc.extension->requestBadgeIdentifier("/ailleurs/x");
  banc.extension->requestBadgeIdentifier(banc.chemin("c"));
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto pourC = banc.attendreRequete("pastilles");
  ASSERT_TRUE(pourC);
  EXPECT_EQ(pourC->chemins, (std::vector<std::string>{banc.chemin("c")}));
  ASSERT_TRUE(banc.attendrePastilles({{banc.chemin("c"), "a-jour"}}));
  // The answers are handled in order on one connection: those before c's changed nothing.
  const auto poses = badgesPoses(*banc.env.controleur, 0);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0].url, banc.chemin("c"));
}

// The Finder's call only leaves the path for the send queue; a folder forgotten right
// after, on the same thread, still forgets the items asked for in it before.
TEST_F(Pastilles, UnDossierOublieApresUneDemandeOublieSonArticle) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto dossier = banc.chemin("d");
  banc.extension->requestBadgeIdentifier(dossier + "/x");
  banc.extension->endObservingDirectory(dossier);
  banc.extension->requestBadgeIdentifier(banc.chemin("c"));
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto requete = banc.attendreRequete("pastilles");
  ASSERT_TRUE(requete);
  EXPECT_EQ(requete->chemins, (std::vector<std::string>{banc.chemin("c")}));
}

TEST_F(Pastilles, DesRacinesQuiExcluentUnArticleEffacentSaPastille) {
  const std::string autre = banc.env.dossier.sous("Autre");
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto a = banc.chemin("a");
  const auto x = autre + "/x";
  banc.extension->requestBadgeIdentifier(a);
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(banc.attendrePastilles({{a, "a-jour"}}));

  // The badge goes with the push itself, even when no answer for the item ever comes
  // (here the application answers no badge request any more).
  banc.nePasRepondreAuxPastilles(true);
  banc.poserEtat({autre}, 1);
  ASSERT_TRUE(banc.application->pousser(1, {autre}, true));
  ASSERT_TRUE(banc.attendreJalon(Jalon::poussee));
  EXPECT_EQ(banc.env.controleur->pastilleDe(a).value_or(""), "");
  ASSERT_TRUE(banc.env.controleur->attendre(
      [&](const Appel& appel) {
        return appel.genre == Appel::Genre::setDirectoryURLs && appel.dossiers.count(autre);
      },
      BancDeLExtension::attente));
  ASSERT_TRUE(banc.passerLaFenetre());
  banc.nePasRepondreAuxPastilles(false);
  banc.extension->requestBadgeIdentifier(x);
  ASSERT_TRUE(banc.passerLaFenetre());
  EXPECT_TRUE(banc.attendrePastilles({{x, "a-jour"}}));
}

// The host stops showing a folder, the application quits, the folder is shown again while
// it is away: the host must show no badge on its items, not the ones it kept from before.
TEST_F(Pastilles, UnDossierOublieNeGardeAucunePastilleQuandLApplicationPart) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto dossier = banc.chemin("d");
  const auto a = dossier + "/a", b = dossier + "/b", c = banc.chemin("c");
  banc.poserPastille(b, "en-attente");
  banc.extension->beginObservingDirectory(dossier);
  for (const auto& chemin : {a, b, c}) banc.extension->requestBadgeIdentifier(chemin);
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(banc.attendrePastilles({{a, "a-jour"}, {b, "en-attente"}, {c, "a-jour"}}));

  banc.extension->endObservingDirectory(dossier);
  banc.application->quitter();
  ASSERT_TRUE(banc.attendreJalon(Jalon::coupure));
  banc.extension->beginObservingDirectory(dossier);
  for (const auto& chemin : {a, b}) banc.extension->requestBadgeIdentifier(chemin);
  ASSERT_TRUE(banc.passerLaFenetre());
  for (const auto& chemin : {a, b, c}) {
    EXPECT_EQ(banc.env.controleur->pastilleDe(chemin).value_or(""), "") << chemin;
  }
}

TEST_F(Pastilles, DeuxEcrituresDUnMemeNomSontUnSeulArticle) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto compose = banc.chemin("\xC3\xA9t\xC3\xA9");      // "été", precomposed
  const auto decompose = banc.chemin("e\xCC\x81te\xCC\x81");  // "été", decomposed
  banc.extension->requestBadgeIdentifier(compose);
  banc.extension->requestBadgeIdentifier(decompose);
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto requete = banc.attendreRequete("pastilles");
  ASSERT_TRUE(requete);
  EXPECT_EQ(requete->chemins, (std::vector<std::string>{compose}));
}

// A batch that got no answer in time is asked again, without a new request of the Finder
// or a new generation.
TEST_F(Pastilles, UnLotSansReponseEstRedemande) {
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto a = banc.chemin("a");
  banc.nePasRepondreAuxPastilles(true);
  banc.extension->requestBadgeIdentifier(a);
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto premiere = banc.attendreRequete("pastilles");
  ASSERT_TRUE(premiere);
  EXPECT_EQ(premiere->chemins, (std::vector<std::string>{a}));
  banc.nePasRepondreAuxPastilles(false);
  ASSERT_TRUE(banc.avancer(BancDeLExtension::reglages().delaiReponse));  // no answer
  ASSERT_TRUE(banc.avancer(FinderSync::Coeur::premiereReprise));         // the retry
  ASSERT_TRUE(banc.passerLaFenetre());
  EXPECT_TRUE(banc.attendrePastilles({{a, "a-jour"}}));
}

// While the application does not answer, each new attempt waits twice as long as the
// one before: a hung application is not flooded.
TEST_F(Pastilles, LesReprisesSEspacentTantQueRienNeRevient) {
  const auto delaiReponse = BancDeLExtension::reglages().delaiReponse;
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  banc.nePasRepondreAuxPastilles(true);
  banc.extension->requestBadgeIdentifier(banc.chemin("a"));
  ASSERT_TRUE(banc.passerLaFenetre());

  // Each attempt goes one retry delay after the time-out of the one before (then the
  // gathering window), and not a millisecond sooner: the clock stops 1 ms short of the
  // delay, then passes one window, in which a retry already due would have sent.
  auto attendu = FinderSync::Coeur::premiereReprise;
  for (int essai = 1; essai < 5; ++essai, attendu *= 2) {
    SCOPED_TRACE(testing::Message() << "attempt " << essai);
    const auto requete = banc.attendreRequete("pastilles");
    ASSERT_TRUE(requete);
    ASSERT_EQ(requete->chemins, (std::vector<std::string>{banc.chemin("a")}));
    ASSERT_TRUE(banc.avancer(delaiReponse));
    ASSERT_TRUE(banc.avancer(attendu - 1ms));
    const auto envois = banc.jalons->nombre(Jalon::envoi);
    ASSERT_TRUE(banc.passerLaFenetre());  // the retry comes in it, and opens its own window
    EXPECT_EQ(banc.jalons->nombre(Jalon::envoi), envois) << "asked again too soon";
    ASSERT_TRUE(banc.passerLaFenetre());
    EXPECT_EQ(banc.jalons->nombre(Jalon::envoi), envois + 1);
  }
  // Once the application answers again, the next attempt places the badge.
  ASSERT_TRUE(banc.attendreRequete("pastilles"));
  banc.nePasRepondreAuxPastilles(false);
  ASSERT_TRUE(banc.avancer(delaiReponse));
  ASSERT_TRUE(banc.avancer(attendu));
  ASSERT_TRUE(banc.passerLaFenetre());
  EXPECT_TRUE(banc.attendrePastilles({{banc.chemin("a"), "a-jour"}}));
}

// Items taken for a send just as the connection ends are answered with nothing: they are
// asked after the next connection even when its state answer carries no generation.
TEST_F(Pastilles, DesArticlesPrisAuMomentDeLaCoupureSontDemandesALaConnexionSuivante) {
  ASSERT_TRUE(banc.application->ecouter());
  const auto coeur = std::make_shared<FinderSync::Coeur>();
  coeur->demarrer();
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  const auto a = banc.chemin("a");
  coeur->demanderLaPastille(a);
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(banc.attendrePastilles({{a, "a-jour"}}));

  banc.application->quitter();
  ASSERT_TRUE(banc.attendreJalon(Jalon::coupure));
  ASSERT_TRUE(banc.attendrePastilles({{a, ""}}));  // the end was handled: a is to be asked
  // The send that had found the link up takes the items now, and the link answers its
  // batch with nothing since there is no connection any more.
  std::promise<void> fait;
  coeur->file.async([&] {
    for (const auto& lot : coeur->suivi.lots())
      coeur->recevoirLesPastilles(CheminsEnBloc(lot), {}, std::nullopt);
    fait.set_value();
  });
  fait.get_future().wait();

  banc.application->repondreAutomatiquement([](const test::RequeteRecue& requete) {
    if (requete.q == "etat") return std::optional<std::string>(R"({"pret":true})");
    std::vector<std::string> mots(requete.chemins ? requete.chemins->size() : 0, "a-jour");
    return std::optional<std::string>("{\"pastilles\":" + test::tableauJson(mots) + "}");
  });
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.connecter());
  ASSERT_TRUE(banc.passerLaFenetre());
  EXPECT_TRUE(banc.attendrePastilles({{a, "a-jour"}}));
}

TEST_F(Pastilles, LesDemandesSansReponseEtLeBilan) {
  // With a period of zero every badge event closes a period and writes its sentence.
  banc.retoucher([](FinderSync::Coeur::Retouches& retouches) { retouches.periodeDuBilan = 0ms; });
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.attendreJalon(Jalon::etat));
  banc.extension->requestBadgeIdentifier(banc.chemin("a"));
  ASSERT_TRUE(banc.passerLaFenetre());
  EXPECT_TRUE(banc.attendrePhrase(
      "pastilles : 1 demandée(s) par le Finder, 0 rendue(s) par l'application, dont 0 vide(s)"));
  EXPECT_TRUE(banc.attendrePhrase(
      "pastilles : 0 demandée(s) par le Finder, 1 rendue(s) par l'application, dont 0 vide(s)"));

  // Unanswered: a badge batch only feeds the statistics; the state request is logged.
  banc.nePasRepondreAuxPastilles(true);
  banc.extension->requestBadgeIdentifier(banc.chemin("b"));
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(banc.attendreRequete("pastilles"));  // a's
  ASSERT_TRUE(banc.attendreRequete("pastilles"));  // b's
  ASSERT_TRUE(banc.avancer(BancDeLExtension::reglages().delaiReponse));
  EXPECT_TRUE(banc.attendrePhrase(
      "pastilles : 0 demandée(s) par le Finder, 0 rendue(s) par l'application, dont 0 vide(s), "
      "1 sans réponse"));
  banc.application->repondreAutomatiquement(nullptr);
  banc.application->couper();
  ASSERT_TRUE(banc.attendreJalon(Jalon::coupure));
  ASSERT_TRUE(banc.avancer(BancDeLExtension::reglages().cadence));  // connected again
  ASSERT_TRUE(banc.attendreRequete("etat"));
  ASSERT_TRUE(banc.avancer(BancDeLExtension::reglages().delaiReponse));
  EXPECT_TRUE(banc.env.journal->attendre([](const Entree& e) {
    return e.niveau == Niveau::erreur &&
           e.phrase == "l'application n'a pas répondu en dix secondes à une demande « etat »";
  }));
  for (const auto& entree : banc.env.journal->entrees()) {
    EXPECT_EQ(entree.phrase.find("« pastilles »"), std::string::npos) << entree.phrase;
  }
}

}  // namespace
}  // namespace mirune
