// Releasing the link: while connected, while an attempt is scheduled, and from inside each
// of its callbacks, on each of its threads. Nothing crashes, hangs or leaks (the sanitizer
// builds check the last two), and nothing of the link runs once it is gone.
#include <thread>

#include "link/banc_du_lien_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::absente;
using test::coupe;

using LiberationTest = test::BancDuLien;

// The owner's hold on the link, which a callback may let go of.
class Proprietaire {
 public:
  void tenir(std::shared_ptr<Lien> lien) {
    VerrouTenu tenu(verrou_);
    lien_ = std::move(lien);
  }
  std::shared_ptr<Lien> lien() {
    VerrouTenu tenu(verrou_);
    return lien_;
  }
  void lacher() {
    std::shared_ptr<Lien> lache;
    {
      VerrouTenu tenu(verrou_);
      lache = std::move(lien_);
    }
    // `lache` goes here, after the lock: possibly the link's last hold.
  }

 private:
  Verrou verrou_;
  std::shared_ptr<Lien> lien_ GUARDED_BY(verrou_);
};

TEST_F(LiberationTest, LacheConnecteIlVitJusquALaFinDeSaConnexion) {
  ASSERT_TRUE(application->ecouter());
  auto lien = lancer();
  ASSERT_TRUE(relies());
  const std::weak_ptr<Lien> faible = lien;
  lien.reset();
  EXPECT_FALSE(faible.expired()) << "its reader holds it";

  ASSERT_TRUE(application->pousser(3, {"/r"}, true));
  ASSERT_TRUE(temoin->attendre("poussee 3 /r 1"));
  application->couper();
  ASSERT_TRUE(temoin->attendre("connexion 0"));
  EXPECT_TRUE(test::attendreLaFin(faible));
  ASSERT_TRUE(avancer(5 * reglages().cadence));  // no attempt comes
  EXPECT_EQ(verifications(), 1u);
}

TEST_F(LiberationTest, LacheAvecUnEssaiPrevuIlDisparaitEtLEssaiNAPasLieu) {
  auto lien = lancer();
  ASSERT_TRUE(temoin->attendre(absente));
  const std::weak_ptr<Lien> faible = lien;
  lien.reset();
  ASSERT_TRUE(test::attendreLaFin(faible));
  ASSERT_TRUE(application->ecouter());
  ASSERT_TRUE(avancer(3 * reglages().cadence));
  EXPECT_EQ(verifications(), 0u);
}

// Each case installs one callback that lets go of the owner's hold, then provokes it.
struct CasDeLiberation {
  const char* nom;
  // Changes the link's callbacks (the witness's own) into one that releases.
  std::function<void(Lien::Rappels&, std::shared_ptr<Proprietaire>)> installer;
  // Provokes it, from the test thread.
  std::function<void(test::ApplicationFactice&, Proprietaire&, test::HorlogeFactice&)> provoquer;
  bool ecouter = true;
};

TEST_F(LiberationTest, LacheDepuisSesPropresRappels) {
  const auto surEtat = [](EtatDuLien quand) {
    return [quand](Lien::Rappels& rappels, std::shared_ptr<Proprietaire> proprio) {
      rappels.surEtat = [ancien = rappels.surEtat, quand, proprio](const EtatDuLien& etat) {
        ancien(etat);
        if (etat == quand) proprio->lacher();
      };
    };
  };
  const auto surConnexion = [](bool quand) {
    return [quand](Lien::Rappels& rappels, std::shared_ptr<Proprietaire> proprio) {
      rappels.surConnexion = [ancien = rappels.surConnexion, quand, proprio](bool connecte) {
        ancien(connecte);
        if (connecte == quand) proprio->lacher();
      };
    };
  };
  const auto rien = [](Lien::Rappels&, std::shared_ptr<Proprietaire>) {};
  const auto aucun = [](test::ApplicationFactice&, Proprietaire&, test::HorlogeFactice&) {};
  // A request whose answer (or its absence) releases: answered with `corps`, or never
  // answered, in which case its time-out comes.
  const auto demander = [delai = reglages().delaiReponse](const char* corps) {
    return [corps, delai](test::ApplicationFactice& appli, Proprietaire& proprio,
                          test::HorlogeFactice& h) {
      proprio.lien()->demander(Demande::etat(),
                               [&proprio](std::optional<Reponse>) { proprio.lacher(); });
      if (corps == nullptr) {
        h.avancer(delai);
        return;
      }
      if (const auto requete = appli.attendreRequete()) appli.repondre(requete->id, corps);
    };
  };

  const CasDeLiberation cas[] = {
      {"surEtat sur la file", surEtat(EtatDuLien::priseAbsente()), aucun, false},
      {"surConnexion(true) sur la file", surConnexion(true), aucun},
      {"surConnexion(false) sur le lecteur", surConnexion(false),
       [](test::ApplicationFactice& appli, Proprietaire&, test::HorlogeFactice&) {
         appli.couper();
       }},
      {"surConnexion(false) depuis arreter()", surConnexion(false),
       [](test::ApplicationFactice&, Proprietaire& proprio, test::HorlogeFactice&) {
         Lien* const lien = proprio.lien().get();  // no hold of our own during the call
         lien->arreter();
       }},
      {"surPoussee sur le lecteur",
       [](Lien::Rappels& rappels, std::shared_ptr<Proprietaire> proprio) {
         rappels.surPoussee = [proprio](std::uint64_t, std::vector<std::string>, bool) {
           proprio->lacher();
         };
       },
       [](test::ApplicationFactice& appli, Proprietaire&, test::HorlogeFactice&) {
         appli.pousser(1, {}, false);
       }},
      {"surSansReponse sur la file",
       [](Lien::Rappels& rappels, std::shared_ptr<Proprietaire> proprio) {
         rappels.surSansReponse = [proprio](std::string_view, std::int64_t) { proprio->lacher(); };
       },
       demander(nullptr)},
      {"la reponse sur le lecteur", rien, demander("{}")},
      {"la reponse apres une ecriture ratee", rien,
       [](test::ApplicationFactice& appli, Proprietaire& proprio, test::HorlogeFactice&) {
         appli.arreterDeLire();
         std::vector<std::string> chemins(256, "/" + std::string(1900, 'z'));
         Lien* const lien = proprio.lien().get();  // no hold of our own during the call
         lien->demander(Demande::pastilles(std::move(chemins)),
                        [&proprio](std::optional<Reponse>) { proprio.lacher(); });
       }},
  };

  for (const CasDeLiberation& c : cas) {
    SCOPED_TRACE(c.nom);
    temoin = std::make_shared<test::Temoin>();
    application = std::make_unique<test::ApplicationFactice>(dossier.chemin());
    if (c.ecouter) {
      ASSERT_TRUE(application->ecouter());
    }
    auto proprio = std::make_shared<Proprietaire>();
    auto rappels = this->rappels();
    c.installer(rappels, proprio);
    auto lien = creer(reglages(), rappels);
    proprio->tenir(lien);
    const std::weak_ptr<Lien> faible = lien;
    lien.reset();
    proprio->lien()->demarrer();
    if (c.ecouter) {
      ASSERT_TRUE(application->attendreConnexions(1));
      ASSERT_TRUE(temoin->attendre("connexion 1"));
    }
    c.provoquer(*application, *proprio, *horloge);
    // Released by the callback; then the application's end ends the last connection.
    const auto echeance = std::chrono::steady_clock::now() + 10s;
    while (proprio->lien() && std::chrono::steady_clock::now() < echeance) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(proprio->lien(), nullptr) << "the callback did not run";
    application->quitter();
    EXPECT_TRUE(test::attendreLaFin(faible));
  }
}

}  // namespace
}  // namespace mirune
