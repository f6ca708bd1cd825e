// The link's life cycle against a real socket: states and their sentences, the reader and
// its thread, pushes, bad lines, refused peers, stopping.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "link/banc_du_lien_test.h"
#include "testsupport/pair_de_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::absente;
using test::coupe;
using test::etat;
using test::refuse;
using test::relie;

using LienTest = test::BancDuLien;

// One run through every state: an unreachable folder, no socket file, a file with nobody
// listening, a connection, a cut, a reconnection, the application quitting. Each change is
// reported once, whatever the number of attempts in between.
TEST_F(LienTest, ChaqueEtatEstRapporteUneFoisParChangement) {
  const std::string conteneur = dossier.sous("conteneur");
  ASSERT_TRUE(test::ecrireFichier(conteneur, "un fichier, pas un dossier"));
  auto r = reglages();
  r.dossier = conteneur;
  application = std::make_unique<test::ApplicationFactice>(conteneur);
  const auto lien = lancer(r);
  const auto tentatives = [&](int nombre) {
    for (int i = 0; i < nombre; ++i) ASSERT_TRUE(avancer(r.cadence));
  };

  const std::string injoignable = etat(EtatDuLien::priseInjoignable(ENOTDIR));
  ASSERT_TRUE(temoin->attendre(injoignable));
  EXPECT_NE(injoignable.find("(erreur " + std::to_string(ENOTDIR) + ")"), std::string::npos);

  ASSERT_EQ(::unlink(conteneur.c_str()), 0);
  ASSERT_EQ(::mkdir(conteneur.c_str(), 0700), 0);
  tentatives(10);  // no socket file
  ASSERT_TRUE(application->lier());
  tentatives(10);  // nobody listening
  ASSERT_TRUE(application->ecouter());
  tentatives(1);
  ASSERT_TRUE(relies());

  application->couper();
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  tentatives(1);
  ASSERT_TRUE(relies(2));
  EXPECT_EQ(application->connexions(), 2u);

  application->quitter();
  ASSERT_TRUE(temoin->attendre("connexion 0", 2));
  // The attempt that comes due while the end is still being reported follows it at once,
  // from the thread that reports it: waited for, not assumed done.
  tentatives(1);
  ASSERT_TRUE(temoin->attendre(absente, 2));
  tentatives(9);

  const std::vector<std::string> attendus = {injoignable, absente,       relie,  "connexion 1",
                                             coupe,       "connexion 0", relie,  "connexion 1",
                                             coupe,       "connexion 0", absente};
  EXPECT_EQ(temoin->textes(), attendus);
}

// The application ends each connection the moment it takes it: every end is reported after
// its start, so that the owner's last word on a connection is always that it is down.
TEST_F(LienTest, UneConnexionFinieAussitotEstRapporteeFinieApresSonDebut) {
  application->couperDesLAcceptation();
  ASSERT_TRUE(application->ecouter());
  auto rappels = this->rappels();
  rappels.surEtat = [t = temoin](const EtatDuLien& e) {
    // Gives a reader that would report the end before the start the time to do so.
    if (e.phrase() == EtatDuLien::relie().phrase()) t->attendre(coupe, t->nombre(coupe) + 1, 50ms);
    t->noter(etat(e));
  };
  const auto r = reglages();
  const auto lien = creer(r, rappels);
  lien->demarrer();
  for (std::size_t fin = 1; fin <= 3; ++fin) {
    ASSERT_TRUE(temoin->attendre("connexion 0", fin));
    ASSERT_TRUE(avancer(r.cadence));
  }
  const std::vector<std::string> textes = temoin->textes();  // the link goes on: a prefix
  std::vector<std::string> connexions;
  for (const std::string& texte : textes) {
    if (texte.starts_with("connexion ")) connexions.push_back(texte);
  }
  for (std::size_t i = 0; i < connexions.size(); ++i) {
    EXPECT_EQ(connexions[i], i % 2 == 0 ? "connexion 1" : "connexion 0") << "event " << i;
  }
  // Every `relie` comes before the `coupe` of its connection.
  std::size_t ouvertes = 0;
  for (const std::string& texte : textes) {
    if (texte == relie) ++ouvertes;
    if (texte == coupe) {
      ASSERT_GT(ouvertes, 0u) << "coupe before relie";
      --ouvertes;
    }
  }
}

// The owner takes longer to hear of an end than `cadence` (here its surConnexion(false) lets
// the clock run past it): the attempt that comes due meanwhile waits until that end is out,
// so that the next `relie` never comes before the old connection's surConnexion(false) has
// returned.
TEST_F(LienTest, UnEssaiEchuPendantQuUneFinEstRapporteeAttendQuElleLeSoit) {
  ASSERT_TRUE(application->ecouter());
  const auto r = reglages();
  auto rappels = this->rappels();
  rappels.surConnexion = [ancien = rappels.surConnexion, h = horloge, t = temoin,
                          cadence = r.cadence](bool connecte) {
    ancien(connecte);
    if (connecte) return;
    h->avancer(cadence);  // the next attempt comes due; the link's queue runs what is due
    t->noter("fin rapportee");
  };
  const auto lien = creer(r, rappels);
  lien->demarrer();
  ASSERT_TRUE(relies());
  application->couper();
  ASSERT_TRUE(relies(2));
  EXPECT_EQ(temoin->textes(), (std::vector<std::string>{relie, "connexion 1", coupe, "connexion 0",
                                                        "fin rapportee", relie, "connexion 1"}));
}

TEST_F(LienTest, UnCheminDePlusDe252OctetsEstInjoignableAvecLeNumeroDuSysteme) {
  auto r = reglages();
  r.dossier = "/" + std::string(250, 'x');
  const auto lien = lancer(r);
  const std::string attendu = etat(EtatDuLien::priseInjoignable(ENAMETOOLONG));
  ASSERT_TRUE(temoin->attendre(attendu));
  EXPECT_NE(attendu.find("(erreur " + std::to_string(ENAMETOOLONG) + ")"), std::string::npos);
  EXPECT_TRUE(EtatDuLien::priseInjoignable(ENAMETOOLONG).panne());
}

// A folder that cannot be reached: a loop of symbolic links (for every user), or a folder
// without permission (for users other than root).
TEST_F(LienTest, UnDossierInaccessibleEstInjoignable) {
  ASSERT_EQ(::symlink("boucle", dossier.sous("boucle").c_str()), 0);
  auto r = reglages();
  r.dossier = dossier.sous("boucle");
  const auto enBoucle = lancer(r);
  EXPECT_TRUE(temoin->attendre(etat(EtatDuLien::priseInjoignable(ELOOP))));
  enBoucle->arreter();

  if (::geteuid() == 0) return;  // root reaches a folder whatever its mode
  ASSERT_EQ(::mkdir(dossier.sous("ferme").c_str(), 0000), 0);
  r.dossier = dossier.sous("ferme");
  const auto ferme = lancer(r);
  EXPECT_TRUE(temoin->attendre(etat(EtatDuLien::priseInjoignable(EACCES))));
}

TEST_F(LienTest, UnFichierSansEcouteEstUnePriseAbsente) {
  ASSERT_TRUE(application->lier());
  const auto lien = lancer();
  ASSERT_TRUE(temoin->attendre(absente));
  EXPECT_FALSE(lien->connecte());
}

// The states of an attempt come on the link's queue; the reader is a thread of its own,
// named for the kernel in 15 bytes at most.
TEST_F(LienTest, LesRappelsViennentDeLaFileEtDuLecteur) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());
  EXPECT_FALSE(lien->connecte()) << "connected once the application has spoken";
  ASSERT_TRUE(application->pousser(7, {"/Users/moi/Mirune"}, true));
  ASSERT_TRUE(temoin->attendre("poussee 7 /Users/moi/Mirune 1"));
  EXPECT_TRUE(lien->connecte());
  application->couper();
  ASSERT_TRUE(temoin->attendre("connexion 0"));

  for (const auto& e : temoin->evenements()) {
    if (e.texte == relie || e.texte == "connexion 1") {
      EXPECT_EQ(e.etiquette, "cloud.mirune.finder.lien") << e.texte;
    } else {
      EXPECT_EQ(e.etiquette, "cloud.mirune.finder.lecture") << e.texte;
      EXPECT_EQ(e.nomNoyau, "finder.lecture") << e.texte;
    }
  }
}

TEST_F(LienTest, LesPousseesArriventDansLOrdreQuelQueSoitLeDecoupage) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());

  // Two lines in one write, then one line in three writes, then an empty push.
  ASSERT_TRUE(application->envoyer(
      "{\"v\":1,\"gen\":1,\"racines\":[\"/a\"]}\n{\"v\":1,\"gen\":2,\"racines\":[\"/a\",\"/b\"],"
      "\"pret\":true}\n"));
  ASSERT_TRUE(application->envoyer("{\"v\":1,\"ge"));
  ASSERT_TRUE(application->envoyer("n\":3,\"racines\":[\"/\\u00e9t\\u00e9\"]"));
  ASSERT_TRUE(application->envoyer("}\r\n{\"v\":1,\"gen\":4}\n"));
  ASSERT_TRUE(temoin->attendre("poussee 4  0"));

  const std::vector<std::string> attendus = {
      relie,         "connexion 1", "poussee 1 /a 0", "poussee 2 /a,/b 1", "poussee 3 /été 0",
      "poussee 4  0"};
  EXPECT_EQ(temoin->textes(), attendus);
}

// A line written by another process than the checked one (one that holds the same
// connection) is not read: it ends the connection as a refusal, and the next attempt comes
// after `apresRefus`, which a gesture does not bring forward.
TEST_F(LienTest, UneLigneDUnAutreProcessusEstUnRefus) {
  ASSERT_TRUE(application->ecouter());
  const auto r = reglages();
  const auto lien = lancer(r);
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  ASSERT_TRUE(application->envoyerDUnAutreProcessus(
      "{\"v\":1,\"gen\":3,\"racines\":[\"/autre\"],\"pret\":true}\n"));
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  EXPECT_FALSE(lien->connecte());
  lien->confier(Demande::copierLeLien({"/a"}), 60s);
  ASSERT_TRUE(avancer(r.apresRefus - 1ms));
  EXPECT_EQ(verifications(), 1u) << "the next attempt came before apresRefus";
  ASSERT_TRUE(avancer(1ms));
  ASSERT_TRUE(relies(2));
  EXPECT_EQ(temoin->textes(), (std::vector<std::string>{relie, "connexion 1", refuse, "connexion 0",
                                                        relie, "connexion 1"}));
}

// Lines that do not decode, answers nobody waits for: skipped, the connection goes on.
TEST_F(LienTest, LesLignesIllisiblesSontSauteesSansCouperLaConnexion) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());

  ASSERT_TRUE(application->envoyer("pas du json\n\n[1,2]\n{\"v\":2,\"gen\":9}\n"));
  constexpr char nul[] = "{\"v\":1,\"gen\":\0}\n";
  ASSERT_TRUE(application->envoyer(std::string(nul, sizeof nul - 1)));
  ASSERT_TRUE(application->repondre(424242, "{\"pret\":true}"));  // never asked
  ASSERT_TRUE(application->pousser(5, {}, false));
  ASSERT_TRUE(temoin->attendre("poussee 5  0"));
  EXPECT_EQ(temoin->textes(), (std::vector<std::string>{relie, "connexion 1", "poussee 5  0"}));
  EXPECT_TRUE(lien->connecte());
}

// More than 524288 bytes of one line, with or without its end: the stream has lost its
// framing, so the connection ends and comes back.
TEST_F(LienTest, UneLigneTropLongueCoupeLaConnexionQuiRevient) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());

  const std::string longue = "{\"v\":1,\"gen\":1,\"x\":\"" + std::string(524288, 'a') + "\"}\n";
  ASSERT_TRUE(application->envoyer(longue));
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  ASSERT_TRUE(avancer(reglages().cadence));
  ASSERT_TRUE(relies(2));
  EXPECT_EQ(temoin->nombre(coupe), 1u);
  EXPECT_EQ(temoin->nombre("poussee 1  0"), 0u);

  ASSERT_TRUE(application->envoyer(std::string(524289, 'b')));  // unfinished
  ASSERT_TRUE(temoin->attendre("connexion 0", 2));
  ASSERT_TRUE(avancer(reglages().cadence));
  ASSERT_TRUE(relies(3));
  EXPECT_EQ(temoin->nombre("connexion 0"), 2u);
}

TEST_F(LienTest, UnPairRefuseEstFermeEtReessayeApresLeDelaiDeRefus) {
  signature->refuserTout();
  ASSERT_TRUE(application->ecouter());
  const auto r = reglages();
  const auto lien = lancer(r);

  ASSERT_TRUE(temoin->attendre(refuse));
  ASSERT_TRUE(application->attendreFermetures(1));  // the link closed it
  ASSERT_TRUE(avancer(r.apresRefus - 1ms));
  EXPECT_EQ(verifications(), 1u) << "the retry came before apresRefus";
  ASSERT_TRUE(avancer(1ms));
  EXPECT_EQ(verifications(), 2u);
  ASSERT_TRUE(application->attendreFermetures(2));

  EXPECT_EQ(temoin->textes(), (std::vector<std::string>{refuse}));
  EXPECT_FALSE(lien->connecte());
  EXPECT_TRUE(EtatDuLien::refuse().panne());
}

// A refused listener whose program was replaced on disk since it started (renamed over, as
// a package upgrade does) is the application of before an upgrade: it is tried again after
// `cadence`, not `apresRefus`, and reported as such. Refused all the same: no connection is
// reported, and the same program still in place waits `apresRefus`.
class PairRefuse : public test::BancDuLien, public testing::WithParamInterface<bool> {};

TEST_P(PairRefuse, LeDelaiDependDuProgrammeSurLeDisque) {
  const bool remplace = GetParam();
  const auto r = reglages();
  const std::string executable = dossier.sous("Mirune");
  std::filesystem::copy_file(test::cheminDuPairDeTest(), executable);
  ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
  const auto pair = test::PairDeTest::lancer(executable, dossier.sous("finder.sock"));
  ASSERT_NE(pair, nullptr);
  if (remplace) {
    const std::string nouveau = executable + ".dpkg-new";
    std::filesystem::copy_file(test::cheminDuPairDeTest(), nouveau);
    ASSERT_EQ(::rename(nouveau.c_str(), executable.c_str()), 0);
  }
  signature->refuserTout();
  const auto lien = lancer(r);

  const std::string attendu = remplace ? etat(EtatDuLien::remplace()) : refuse;
  const Lien::Duree delai = remplace ? r.cadence : r.apresRefus;
  ASSERT_TRUE(temoin->attendre(attendu));
  ASSERT_TRUE(avancer(delai - 1ms));
  EXPECT_EQ(verifications(), 1u) << "the retry came early";
  ASSERT_TRUE(avancer(1ms));
  EXPECT_EQ(verifications(), 2u) << "no retry after the delay";
  lien->arreter();
  EXPECT_EQ(temoin->textes(), (std::vector<std::string>{attendu}));
}

INSTANTIATE_TEST_SUITE_P(Programme, PairRefuse, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& cas) {
                           return cas.param ? "remplace" : "enPlace";
                         });

TEST_F(LienTest, UnPairDUnAutreUtilisateurEstRefuseSansAppelDeSignature) {
  if (::geteuid() != 0)
    GTEST_SKIP()
        << "needs root to start a listener as another user: run it as root (sudo scripts/tests.sh)";
  const auto pair =
      test::PairDeTest::lancer(test::cheminDuPairDeTest(), dossier.sous("finder.sock"), 65534);
  ASSERT_NE(pair, nullptr);
  const auto lien = lancer();
  ASSERT_TRUE(temoin->attendre(refuse));
  lien->arreter();
  EXPECT_TRUE(signature->appels().empty());
  EXPECT_EQ(temoin->nombre("connexion 1"), 0u);
}

TEST_F(LienTest, ArreterPendantUneConnexionCoupeSansNouvelEssai) {
  ASSERT_TRUE(application->ecouter());
  const auto r = reglages();
  const auto lien = lancer(r);
  ASSERT_TRUE(relies());
  lien->arreter();
  EXPECT_FALSE(lien->connecte());
  ASSERT_TRUE(application->attendreFermetures(1));
  ASSERT_TRUE(avancer(10 * r.cadence));
  EXPECT_EQ(verifications(), 1u) << "an attempt came after arreter()";
  EXPECT_EQ(temoin->textes(),
            (std::vector<std::string>{relie, "connexion 1", coupe, "connexion 0"}));
}

TEST_F(LienTest, ArreterSansConnexionNeRapporteRienEtAnnuleLaTentativePrevue) {
  const auto r = reglages();
  const auto lien = lancer(r);
  ASSERT_TRUE(temoin->attendre(absente));  // the next attempt is due after `cadence`
  ASSERT_TRUE(application->ecouter());
  lien->arreter();
  ASSERT_TRUE(avancer(3 * r.cadence));
  EXPECT_EQ(verifications(), 0u);
  EXPECT_EQ(temoin->textes(), (std::vector<std::string>{absente}));
  lien->demarrer();  // stopped for good
  ASSERT_TRUE(avancer(r.cadence));
  EXPECT_EQ(verifications(), 0u);
  EXPECT_EQ(application->connexions(), 0u);
}

}  // namespace
}  // namespace mirune
