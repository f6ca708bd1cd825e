// Requests and their answers against a real socket: numbering, answers, time-outs, lost
// connections, failed writes; every callback called exactly once.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "link/banc_du_lien_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::coupe;
using test::relie;

// The threads of this process that the kernel knows by `nom`, once every one of them sleeps
// (blocked in a call); empty when none does within ten seconds. Polls: a thread's entering a
// blocking call has no event of its own to wait on.
std::vector<pid_t> filsEndormis(const std::string& nom) {
  const auto echeance = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < echeance) {
    std::vector<pid_t> trouves;
    bool tousEndormis = true;
    if (DIR* taches = ::opendir("/proc/self/task")) {
      while (const dirent* entree = ::readdir(taches)) {
        const std::string dossier = std::string("/proc/self/task/") + entree->d_name;
        std::string commande, etat;
        std::getline(std::ifstream(dossier + "/comm"), commande);
        if (commande != nom) continue;
        std::getline(std::ifstream(dossier + "/stat"), etat);
        // "<tid> (<comm>) <state> ...": the state follows the last parenthesis.
        const auto fin = etat.rfind(") ");
        if (fin == std::string::npos || etat.substr(fin + 2, 1) != "S") tousEndormis = false;
        trouves.push_back(static_cast<pid_t>(std::stol(entree->d_name)));
      }
      ::closedir(taches);
    }
    if (!trouves.empty() && tousEndormis) return trouves;
    std::this_thread::sleep_for(2ms);
  }
  return {};
}

// While alive, a handler for SIGUSR2 that does nothing, installed without SA_RESTART: a
// blocking call that the signal interrupts fails with EINTR.
class SignalSansReprise {
 public:
  SignalSansReprise() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, &ancienne_);
  }
  ~SignalSansReprise() { ::sigaction(SIGUSR2, &ancienne_, nullptr); }
  SignalSansReprise(const SignalSansReprise&) = delete;
  SignalSansReprise& operator=(const SignalSansReprise&) = delete;

  static void envoyer(pid_t fil) { ::syscall(SYS_tgkill, ::getpid(), fil, SIGUSR2); }

 private:
  struct sigaction ancienne_ {};
};

class DemandesTest : public test::BancDuLien {
 protected:
  // Records the answer in the witness as "reponse <nom> oui|rien".
  Lien::SurReponse noter(std::string nom, std::optional<Reponse>* garde = nullptr) {
    return [t = temoin, nom, garde](std::optional<Reponse> reponse) {
      if (garde != nullptr) *garde = reponse;
      t->noter("reponse " + nom + (reponse ? " oui" : " rien"));
    };
  }

  // The application listens, a link with these settings connects and has heard it: every
  // request goes out. Null when that does not happen.
  std::shared_ptr<Lien> relieEtEntendu(Lien::Reglages r) {
    if (!application->ecouter()) return nullptr;
    auto lien = lancer(std::move(r));
    if (!relies() || !entendue(*lien)) return nullptr;
    return lien;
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
  ASSERT_TRUE(entendue(*lien));
  lien->demander(Demande::pastilles({"/x"}), noter("pastilles"));
  ASSERT_TRUE(application->attendreRequete().has_value());  // its time runs from its write
  ASSERT_TRUE(avancer(reglages().delaiReponse));
  EXPECT_EQ(temoin->nombre("reponse pastilles rien"), 1u);
  EXPECT_EQ(temoin->nombre("sansReponse etat 0"), 0u);
  EXPECT_EQ(temoin->nombre("reponse etat oui"), 1u);
}

TEST_F(DemandesTest, SansReponseDansLeDelaiLeRappelSuitSurSansReponseEtLaReponseTardiveEstIgnoree) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));

  lien->demander(Demande::pastilles({"/a", "/b", "/c"}), noter("pastilles"));
  // The request's time runs from its write.
  const auto requete = application->attendreRequete();
  ASSERT_TRUE(requete.has_value());
  ASSERT_TRUE(avancer(reglages().delaiReponse - 1ms));
  EXPECT_EQ(temoin->nombre("reponse pastilles rien"), 0u);
  ASSERT_TRUE(avancer(1ms));
  EXPECT_EQ(temoin->nombre("reponse pastilles rien"), 1u);

  const auto evenements = temoin->evenements();
  ASSERT_GE(evenements.size(), 2u);
  EXPECT_EQ(evenements[evenements.size() - 2].texte, "sansReponse pastilles 3");
  EXPECT_EQ(evenements.back().texte, "reponse pastilles rien");
  EXPECT_EQ(evenements.back().etiquette, "cloud.mirune.finder.lien");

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
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  ASSERT_TRUE(avancer(reglages().cadence));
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
  ASSERT_TRUE(application->attendreRequete().has_value());  // its time runs from its write
  ASSERT_TRUE(avancer(reglages().delaiReponse));
  EXPECT_EQ(temoin->nombre("reponse quatre rien"), 1u);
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
  // The connection ends, which answers the request.
  EXPECT_TRUE(temoin->attendre("reponse grosse rien")) << "answered by the end of the connection";
  EXPECT_TRUE(temoin->attendre("connexion 0"));
  const auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_GE(duree, 250ms);  // delaiEnvoi is 0.3 s
  EXPECT_LT(duree, 5s);
  ASSERT_TRUE(avancer(reglages().cadence));
  ASSERT_TRUE(relies(2)) << "the link comes back after cadence";
  EXPECT_EQ(temoin->nombre("reponse grosse rien"), 1u);
  EXPECT_EQ(temoin->nombre(coupe), 1u);
  EXPECT_EQ(temoin->nombre("connexion 0"), 1u);
  application->reprendreLaLecture();
}

// The application stops reading while long lines go out: the writes wait for the socket,
// but nothing that the Finder's threads call (a request, a gesture, whether the link is up)
// waits for them, and the reader still hands over the answers and pushes that come.
TEST_F(DemandesTest, UnPairQuiNeLitPlusNeRetientNiLesAppelsNiLeLecteur) {
  ASSERT_TRUE(application->ecouter());
  auto r = reglages();
  r.delaiEnvoi = 1h;  // only the end of the connection stops these writes
  const auto lien = lancer(r);
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  lien->demander(Demande::etat(), noter("etat"));
  const auto etat = application->attendreRequete();
  ASSERT_TRUE(etat.has_value());
  application->arreterDeLire();

  std::promise<void> revenus;
  auto tousRevenus = revenus.get_future();
  std::thread finder([&] {
    // Some 2 MB: far more than the socket holds.
    for (int i = 0; i < 4; ++i) lien->demander(grosseDemande(), noter("grosse"));
    lien->confier(Demande::copierLeLien({"/a"}), 60s);
    EXPECT_TRUE(lien->connecte());
    lien->demander(Demande::envoyer({"/b"}), noter("envoyer"));
    revenus.set_value();
  });
  EXPECT_EQ(tousRevenus.wait_for(10s), std::future_status::ready) << "a call waited for the socket";
  ASSERT_TRUE(application->repondre(etat->id, "{\"gen\":3}"));
  EXPECT_TRUE(temoin->attendre("reponse etat oui")) << "the reader waited for the writes";
  ASSERT_TRUE(application->pousser(4, {"/r"}, true));
  EXPECT_TRUE(temoin->attendre("poussee 4 /r 1"));

  application->quitter();  // the writes fail, the connection ends
  finder.join();
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  EXPECT_EQ(temoin->nombre("reponse grosse rien"), 4u);
  EXPECT_EQ(temoin->nombre("reponse envoyer rien"), 1u);
}

// A signal interrupts the reader in its read and the writer while it waits for the socket:
// neither takes that for the end of the connection, and both go on.
TEST_F(DemandesTest, UnSignalNeCoupePasLaConnexion) {
  const SignalSansReprise signal;
  ASSERT_TRUE(application->ecouter());
  auto r = reglages();
  r.delaiEnvoi = 1h;
  const auto lien = lancer(r);
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  application->arreterDeLire();
  lien->demander(grosseDemande(), noter("grosse"));
  lien->demander(grosseDemande(), noter("grosse"));  // more than the socket holds

  for (const char* nom : {"finder.lecture", "finder.ecriture"}) {
    const auto fils = filsEndormis(nom);
    ASSERT_FALSE(fils.empty()) << nom;
    for (const pid_t fil : fils) SignalSansReprise::envoyer(fil);
  }
  ASSERT_TRUE(application->pousser(6, {}, false));
  ASSERT_TRUE(temoin->attendre("poussee 6  0"));
  application->reprendreLaLecture();
  for (int i = 0; i < 2; ++i) {
    const auto requete = application->attendreRequete();
    ASSERT_TRUE(requete.has_value());
    EXPECT_EQ(requete->q, "pastilles");
  }
  EXPECT_EQ(temoin->nombre("connexion 0"), 0u);
  EXPECT_TRUE(lien->connecte());
}

// An application that drains the socket bit by bit, never stopping long enough for one
// write call to time out: the line still has `delaiEnvoi` in all, not per write call.
TEST_F(DemandesTest, UneLigneADelaiDEnvoiEnToutPasParAppelDEcriture) {
  ASSERT_TRUE(application->ecouter());
  const auto lien = lancer();  // delaiEnvoi 0.3 s
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  application->lireAuCompteGouttes(16384, 50ms);  // some 300 KB/s: the line needs over 1 s

  lien->demander(grosseDemande(), noter("grosse"));
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  EXPECT_EQ(temoin->nombre("reponse grosse rien"), 1u);
  EXPECT_EQ(temoin->nombre(coupe), 1u);
}

// The application goes while a write is blocked: the write fails with an error, the
// process gets no SIGPIPE (which would end this test program).
TEST_F(DemandesTest, UnPairDisparuEstUneErreurJamaisUnSignal) {
  ASSERT_TRUE(application->ecouter());
  auto r = reglages();
  r.delaiEnvoi = 1h;  // only the peer's going ends the write
  const auto lien = lancer(r);
  ASSERT_TRUE(relies());
  ASSERT_TRUE(entendue(*lien));
  application->arreterDeLire();

  lien->demander(grosseDemande(), noter("grosse"));
  lien->demander(grosseDemande(), noter("grosse"));  // more than the socket holds
  ASSERT_FALSE(filsEndormis("finder.ecriture").empty()) << "the write never blocked";
  application->quitter();
  EXPECT_TRUE(temoin->attendre("connexion 0"));
  EXPECT_EQ(temoin->nombre("reponse grosse rien"), 2u);  // answered before the end's report
  EXPECT_EQ(temoin->nombre(coupe), 1u);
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

// A state request or a gesture queued behind a stream of badge batches goes out before
// those batches that the writer has not started yet: never behind a whole re-ask.
TEST_F(DemandesTest, UnEtatEtUnGestePassentDevantLesLotsEnAttente) {
  auto r = reglages();
  r.delaiEnvoi = 1h;  // the writes wait for the application to read again
  const auto lien = relieEtEntendu(r);
  ASSERT_TRUE(lien);
  application->arreterDeLire();
  constexpr int lots = 24;  // some 12 MB
  for (int i = 0; i < lots; ++i) lien->demander(grosseDemande(), nullptr);
  ASSERT_FALSE(filsEndormis("finder.ecriture").empty()) << "the write never blocked";
  lien->demander(Demande::etat(), nullptr);
  lien->confier(Demande::copierLeLien({"/a"}), 60s);
  application->reprendreLaLecture();

  std::vector<std::string> mots;
  for (int i = 0; i < lots + 2; ++i) {
    const auto requete = application->attendreRequete();
    ASSERT_TRUE(requete.has_value()) << i;
    mots.push_back(requete->q);
  }
  const auto position = [&](const std::string& mot) {
    return std::find(mots.begin(), mots.end(), mot) - mots.begin();
  };
  // The writer had taken one round of batches at most when they were queued.
  EXPECT_LE(position("etat"), 8);
  EXPECT_LE(position("copier-lien"), 8);
}

// A request's time counts from its write; a line that waited in the queue past its time is
// not written at all, and its request is given up as unanswered.
TEST_F(DemandesTest, LeDelaiCourtDepuisLEcritureEtUneLignePerimeeNePartPas) {
  auto r = reglages();
  r.delaiEnvoi = 1h;
  const auto lien = relieEtEntendu(r);
  ASSERT_TRUE(lien);
  application->arreterDeLire();
  lien->demander(grosseDemande(), noter("grosse"));  // more than the socket holds
  ASSERT_FALSE(filsEndormis("finder.ecriture").empty()) << "the write never blocked";
  lien->demander(Demande::pastilles({"/perimee"}), noter("perimee"));

  // The batch being written is given up after its time; the queued one is not yet.
  ASSERT_TRUE(avancer(r.delaiReponse));
  ASSERT_TRUE(temoin->attendre("reponse grosse rien"));
  EXPECT_EQ(temoin->nombre("reponse perimee rien"), 0u);
  lien->demander(Demande::etat(), noter("etat"));
  ASSERT_TRUE(avancer(5s));

  application->reprendreLaLecture();
  ASSERT_TRUE(temoin->attendre("reponse perimee rien"));
  EXPECT_EQ(temoin->nombre("sansReponse pastilles 1"), 1u);
  std::optional<test::RequeteRecue> etat;
  while (auto requete = application->attendreRequete()) {
    EXPECT_NE(requete->chemins, std::optional(std::vector<std::string>{"/perimee"}))
        << "a line past its time was written";
    if (requete->q == "etat") {
      etat = requete;
      break;
    }
  }
  ASSERT_TRUE(etat.has_value());
  // Written 5 s after it was asked: its 10 s run from there.
  ASSERT_TRUE(avancer(r.delaiReponse - 5s));
  EXPECT_EQ(temoin->nombre("reponse etat rien"), 0u);
  ASSERT_TRUE(avancer(5s));
  EXPECT_EQ(temoin->nombre("reponse etat rien"), 1u);
  EXPECT_EQ(temoin->nombre("sansReponse etat 0"), 1u);
}

// Many requests out at once: their time-outs come in order, each once, and none early.
TEST_F(DemandesTest, LesEcheancesTombentDansLOrdreChacuneUneFois) {
  const auto lien = relieEtEntendu(reglages());
  ASSERT_TRUE(lien);
  std::vector<std::string> ordre;
  Verrou verrou;
  constexpr int vagues = 5, parVague = 200;
  for (int v = 0; v < vagues; ++v) {
    for (int i = 0; i < parVague; ++i) {
      lien->demander(Demande::envoyer({"/x"}), [&, v](std::optional<Reponse> reponse) {
        VerrouTenu tenu(verrou);
        ordre.push_back(std::to_string(v) + (reponse ? "oui" : "rien"));
      });
    }
    for (int i = 0; i < parVague; ++i) ASSERT_TRUE(application->attendreRequete().has_value());
    ASSERT_TRUE(avancer(1s));
  }
  // The first wave was written at 0 s, the last at 4 s; the clock is at 5 s.
  ASSERT_TRUE(avancer(reglages().delaiReponse - 6s));
  {
    VerrouTenu tenu(verrou);
    EXPECT_TRUE(ordre.empty());
  }
  for (int v = 0; v < vagues; ++v) {
    ASSERT_TRUE(avancer(1s));
    VerrouTenu tenu(verrou);
    ASSERT_EQ(ordre.size(), static_cast<std::size_t>((v + 1) * parVague));
    EXPECT_EQ(ordre.back(), std::to_string(v) + "rien");
  }
  EXPECT_EQ(temoin->nombre("sansReponse envoyer 1"), static_cast<std::size_t>(vagues * parVague));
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
  r.delaiReponse = 50ms;
  r.cadence = 10ms;
  auto lien = creer(r, rappels(), horlogeMonotone());  // real time: the races are the point
  lien->demarrer();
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
