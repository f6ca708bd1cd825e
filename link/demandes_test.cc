// Requests and their answers against a real socket: numbering, answers, time-outs, lost
// connections, failed writes; every callback called exactly once.
#include <atomic>
#include <thread>

#include "link/banc_du_lien_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::coupe;
using test::relie;

class DemandesTest : public test::BancDuLien {
 protected:
  // Records the answer in the witness as "reponse <nom> oui|rien".
  Lien::SurReponse noter(std::string nom, std::optional<Reponse>* garde = nullptr) {
    return [t = temoin, nom, garde](std::optional<Reponse> reponse) {
      if (garde != nullptr) *garde = reponse;
      t->noter("reponse " + nom + (reponse ? " oui" : " rien"));
    };
  }

  // A badge request whose line is close to the protocol's limit (some 490 KB).
  static Demande grosseDemande() {
    std::vector<std::string> chemins;
    for (int i = 0; i < 256; ++i)
      chemins.push_back("/" + std::string(1900, static_cast<char>('a' + i % 26)));
    return Demande::pastilles(std::move(chemins));
  }
};

TEST_F(DemandesTest, LesIdentifiantsCommencentA1EtLesRefusLesConsomment) {
  const auto lien = creer(reglages());
  bool appele = false;
  std::thread::id fil;
  lien->demander(Demande::etat(), [&](std::optional<Reponse> reponse) {
    appele = !reponse.has_value();
    fil = std::this_thread::get_id();
  });
  EXPECT_TRUE(appele) << "without a connection the answer is nothing, before demander returns";
  EXPECT_EQ(fil, std::this_thread::get_id());

  ASSERT_TRUE(application->ecouter());
  lien->demarrer();
  ASSERT_TRUE(relies());
  lien->demander(Demande::etat(), nullptr);
  const auto etat = application->attendreRequete();
  ASSERT_TRUE(etat.has_value());
  EXPECT_TRUE(etat->lisible) << etat->ligne;
  EXPECT_EQ(etat->v, 1);
  EXPECT_EQ(etat->id, 2u);
  EXPECT_EQ(etat->q, "etat");
  EXPECT_FALSE(etat->chemins.has_value());

  // Until the application has spoken, nothing but the state request goes out.
  appele = false;
  lien->demander(Demande::copierLeLien({"/x"}),
                 [&](std::optional<Reponse> reponse) { appele = !reponse.has_value(); });
  EXPECT_TRUE(appele) << "before a line of the application, answered with nothing at once";
  ASSERT_TRUE(entendue(*lien));

  appele = false;
  lien->demander(Demande::pastilles(std::vector<std::string>(257, "/a")),
                 [&](std::optional<Reponse> reponse) { appele = !reponse.has_value(); });
  EXPECT_TRUE(appele) << "a request over the protocol's limits is answered with nothing at once";

  lien->demander(Demande::copierLeLien({"/Users/moi/Mirune/a b"}), nullptr);
  const auto copier = application->attendreRequete();
  ASSERT_TRUE(copier.has_value());
  EXPECT_EQ(copier->id, 5u);
  EXPECT_EQ(copier->q, "copier-lien");
  EXPECT_EQ(copier->chemins, (std::vector<std::string>{"/Users/moi/Mirune/a b"}));
}

TEST_F(DemandesTest, UneReponseEstDonneeUneFoisSurLeLecteur) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());

  std::optional<Reponse> recue;
  lien->demander(Demande::etat(), noter("etat", &recue));
  const auto requete = application->attendreRequete();
  ASSERT_TRUE(requete.has_value());
  ASSERT_TRUE(application->repondre(requete->id, "{\"gen\":7,\"racines\":[\"/r\"],\"pret\":true}"));
  ASSERT_TRUE(temoin->attendre("reponse etat oui"));
  ASSERT_TRUE(recue.has_value());
  EXPECT_EQ(recue->gen, 7u);
  EXPECT_EQ(recue->racines, (std::vector<std::string>{"/r"}));
  EXPECT_EQ(recue->pret, true);
  EXPECT_EQ(temoin->evenements().back().etiquette, "cloud.mirune.finder.lecture");

  // A later request that times out: by then the first request's time-out has run too,
  // and found nothing.
  lien->demander(Demande::pastilles({"/x"}), noter("pastilles"));
  ASSERT_TRUE(temoin->attendre("reponse pastilles rien"));
  EXPECT_EQ(temoin->nombre("sansReponse etat 0"), 0u);
  EXPECT_EQ(temoin->nombre("reponse etat oui"), 1u);
}

TEST_F(DemandesTest, SansReponseDansLeDelaiLeRappelSuitSurSansReponseEtLaReponseTardiveEstIgnoree) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));

  const auto debut = std::chrono::steady_clock::now();
  lien->demander(Demande::pastilles({"/a", "/b", "/c"}), noter("pastilles"));
  ASSERT_TRUE(temoin->attendre("reponse pastilles rien"));
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 450ms);  // delaiReponse is 0.5 s

  const auto evenements = temoin->evenements();
  ASSERT_GE(evenements.size(), 2u);
  EXPECT_EQ(evenements[evenements.size() - 2].texte, "sansReponse pastilles 3");
  EXPECT_EQ(evenements.back().texte, "reponse pastilles rien");
  EXPECT_EQ(evenements.back().etiquette, "cloud.mirune.finder.lien");

  const auto requete = application->attendreRequete();
  ASSERT_TRUE(requete.has_value());
  ASSERT_TRUE(application->repondre(requete->id, "{\"pastilles\":[\"a-jour\",\"\",\"\"]}"));
  ASSERT_TRUE(application->pousser(1, {}, false));  // read after the late answer
  ASSERT_TRUE(temoin->attendre("poussee 1  0"));
  EXPECT_EQ(temoin->nombre("reponse pastilles rien"), 1u);
  EXPECT_EQ(temoin->nombre("reponse pastilles oui"), 0u);
}

TEST_F(DemandesTest, UneConnexionPerdueRepondRienAChaqueAttenteAvantCoupe) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());

  for (const char* nom : {"un", "deux", "trois"}) lien->demander(Demande::etat(), noter(nom));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(application->attendreRequete().has_value());
  application->couper();
  ASSERT_TRUE(relies(2));

  const auto textes = temoin->textes();
  const auto position = [&](const std::string& texte) {
    return std::find(textes.begin(), textes.end(), texte) - textes.begin();
  };
  for (const char* nom : {"un", "deux", "trois"}) {
    const std::string attendu = "reponse " + std::string(nom) + " rien";
    EXPECT_EQ(temoin->nombre(attendu), 1u) << nom;
    EXPECT_LT(position(attendu), position(coupe)) << nom;
  }
  EXPECT_LT(position(coupe), position("connexion 0"));

  // The three time-outs were due before this one: they found nothing to report.
  lien->demander(Demande::etat(), noter("quatre"));
  ASSERT_TRUE(temoin->attendre("reponse quatre rien"));
  EXPECT_EQ(temoin->nombre("sansReponse etat 0"), 1u);
}

TEST_F(DemandesTest, UnPairQuiNeLitPlusFaitEchouerLEcritureDansLeDelaiDEnvoi) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  application->arreterDeLire();

  const auto debut = std::chrono::steady_clock::now();
  lien->demander(grosseDemande(), noter("grosse"));
  const auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_GE(duree, 250ms);  // delaiEnvoi is 0.3 s
  EXPECT_LT(duree, 5s);
  // The reader ends the connection, which answers the request.
  EXPECT_TRUE(temoin->attendre("reponse grosse rien")) << "answered by the end of the connection";
  EXPECT_TRUE(temoin->attendre("connexion 0"));
  ASSERT_TRUE(relies(2)) << "the link comes back after cadence";
  EXPECT_EQ(temoin->nombre("reponse grosse rien"), 1u);
  EXPECT_EQ(temoin->nombre(coupe), 1u);
  EXPECT_EQ(temoin->nombre("connexion 0"), 1u);
  application->reprendreLaLecture();
}

// The application goes while a write is blocked: the write fails with an error, the
// process gets no SIGPIPE (which would end this test program).
TEST_F(DemandesTest, UnPairDisparuEstUneErreurJamaisUnSignal) {
  ASSERT_TRUE(application->ecouter());
  auto r = reglages();
  r.delaiEnvoi = 20.0;
  const auto lien = lancer(r);
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  application->arreterDeLire();

  std::atomic<bool> revenu = false;
  std::thread ecrivain([&] {
    lien->demander(grosseDemande(), noter("grosse"));
    revenu = true;
  });
  std::this_thread::sleep_for(200ms);  // leaves the write time to fill the socket and block
  const auto debut = std::chrono::steady_clock::now();
  application->quitter();
  ecrivain.join();
  EXPECT_TRUE(revenu);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 10s);
  EXPECT_TRUE(temoin->attendre("connexion 0"));
  EXPECT_EQ(temoin->nombre("reponse grosse rien"), 1u);  // answered before the end's report
}

TEST_F(DemandesTest, UneLigneLongueArriveEntiereEtUneSeuleFois) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  const Demande demande = grosseDemande();
  lien->demander(demande, nullptr);
  const auto requete = application->attendreRequete();
  ASSERT_TRUE(requete.has_value());
  EXPECT_EQ(requete->ligne + "\n", *demande.ligne(1));
  lien->demander(Demande::etat(), nullptr);
  const auto suivante = application->attendreRequete();
  ASSERT_TRUE(suivante.has_value());
  EXPECT_EQ(suivante->id, 2u);
  EXPECT_EQ(application->requetes().size(), 2u);
}

// Answers, time-outs, late answers and cut connections racing each other, from several
// threads: each callback is called exactly once.
TEST_F(DemandesTest, ChaqueRappelEstAppeleExactementUneFoisQuoiQuIlArrive) {
  // Every third request is answered at once, every third never, every third answered
  // late, when the next request comes.
  application->repondreAutomatiquement(
      [this](const test::RequeteRecue& requete) -> std::optional<std::string> {
        if (requete.id % 3 == 1) application->repondre(requete.id - 1, "{\"recu\":true}");
        if (requete.id % 3 == 0) return "{\"recu\":true}";
        return std::nullopt;
      });
  ASSERT_TRUE(application->ecouter());
  auto r = reglages();
  r.delaiReponse = 0.05;
  r.cadence = 0.01;
  auto lien = lancer(r);
  ASSERT_TRUE(relies());

  constexpr int fils = 4, parFil = 150;
  std::vector<std::atomic<int>> appels(fils * parFil);
  std::atomic<int> total = 0;
  std::vector<std::thread> demandeurs;
  for (int f = 0; f < fils; ++f) {
    demandeurs.emplace_back([&, f] {
      for (int i = 0; i < parFil; ++i) {
        lien->demander(Demande::envoyer({"/x"}), [&, n = f * parFil + i](std::optional<Reponse>) {
          ++appels[static_cast<std::size_t>(n)];
          ++total;
        });
        if (i % 10 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (int coupure = 0; coupure < 5; ++coupure) {
    std::this_thread::sleep_for(20ms);
    application->couper();
  }
  for (auto& d : demandeurs) d.join();

  const auto echeance = std::chrono::steady_clock::now() + 10s;
  while (total < fils * parFil && std::chrono::steady_clock::now() < echeance) {
    std::this_thread::sleep_for(5ms);
  }
  // Once the link is gone, nothing of it can call back any more.
  lien->arreter();
  const std::weak_ptr<Lien> faible = lien;
  lien.reset();
  ASSERT_TRUE(test::attendreLaFin(faible));
  for (std::size_t n = 0; n < appels.size(); ++n) EXPECT_EQ(appels[n], 1) << "request " << n;
  EXPECT_GE(temoin->nombre(coupe), 1u);
}

}  // namespace
}  // namespace mirune
