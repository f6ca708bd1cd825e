// End to end with two real Syncthing instances sharing one folder, on loopback only (see
// instances_syncthing.h): the real application, from the build's signed bundle, serves
// the states of instance A; the real extension runs in the terminal Finder and shows
// them. A file written on B shows "en-attente" or "en-cours" on A, then "a-jour"; a
// conflict shows "a-vous"; a paused folder "arretee"; "Envoyer avec Mirune…" makes A
// scan the item (B receives it); "Copier le lien de partage" writes the item's Syncthing
// reference; with A stopped every badge goes, and comes back with it.
//
// Runs under reseau_isole.sh; a test started outside a private network namespace fails
// before starting anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/bout_en_bout_syncthing/instances_syncthing.h"
#include "app/client_de_test.h"
#include "extension/articles.h"
#include "extension/configuration.h"
#include "packaging/enfant.h"
#include "packaging/installation.h"
#include "packaging/ligne_du_finder.h"
#include "packaging/lignes_observees.h"
#include "packaging/reservation_du_conteneur.h"
#include "platform/base/bundle.h"
#include "platform/base/ecriture_json.h"
#include "platform/base/systeme.h"
#include "platform/base/verrou.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::essai {
namespace {

using namespace std::chrono_literals;
using demo::LigneDuFinder;
using Methode = ClientHttp::Methode;
using Horloge = std::chrono::steady_clock;

constexpr auto kAttente = 60s;
const std::string kDossier = "partage";

std::string lire(const std::string& chemin) {
  std::ifstream fichier(chemin, std::ios::binary);
  std::stringstream contenu;
  contenu << fichier.rdbuf();
  return contenu.str();
}

// What the processes printed, gathered as it comes, and waited on.
class Observations {
 public:
  void finder(std::string ligne) {
    ajouter(&Observations::finder_, demo::lireLigneDuFinder(ligne));
  }
  void application(std::string ligne) { ajouter(&Observations::application_, std::move(ligne)); }
  void erreur(std::string ligne) { ajouter(&Observations::erreurs_, std::move(ligne)); }

  // Waits until `critere` holds (called with the lock held), within kAttente.
  bool attendre(const std::function<bool()>& critere) {
    const auto echeance = Horloge::now() + kAttente;
    VerrouTenu tenu(verrou_);
    while (!critere()) {
      if (Horloge::now() >= echeance) return false;
      changement_.attendreJusqua(verrou_, echeance);
    }
    return true;
  }
  // The badge last set on `chemin` ("" removed), from the Finder's lines.
  std::optional<std::string> pastille(const std::string& chemin) REQUIRES(verrou_) {
    const auto pastilles = demo::observees::pastillesDepuis(finder_, 0);
    const auto trouve = pastilles.find(chemin);
    if (trouve == pastilles.end()) return std::nullopt;
    return trouve->second;
  }
  // Every badge set on `chemin`, in order, from line `depuis` on.
  std::vector<std::string> pastillesDe(const std::string& chemin, std::size_t depuis)
      REQUIRES(verrou_) {
    std::vector<std::string> vues;
    for (std::size_t i = depuis; i < finder_.size(); ++i) {
      if (finder_[i].mot == "pastille" && finder_[i].chemin == chemin) {
        vues.push_back(finder_[i].identifiant);
      }
    }
    return vues;
  }
  // What was seen, for a failure's message: the badges set and the application's lines.
  std::string recit() {
    VerrouTenu tenu(verrou_);
    std::string texte;
    for (const auto& ligne : finder_) {
      if (ligne.mot == "pastille" || ligne.mot == "journal") texte += ligne.texte + "\n";
    }
    for (const auto& ligne : application_) texte += "Mirune: " + ligne + "\n";
    for (const auto& ligne : erreurs_) texte += "Mirune (erreur): " + ligne + "\n";
    return texte;
  }
  std::size_t lignesDuFinder() {
    VerrouTenu tenu(verrou_);
    return finder_.size();
  }

  Verrou verrou_;
  std::vector<LigneDuFinder> finder_ GUARDED_BY(verrou_);
  std::vector<std::string> application_ GUARDED_BY(verrou_);
  std::vector<std::string> erreurs_ GUARDED_BY(verrou_);

 private:
  // The list is named by its member, so that it is reached with the lock held.
  template <typename T>
  void ajouter(std::vector<T> Observations::*lignes, T ligne) {
    {
      VerrouTenu tenu(verrou_);
      (this->*lignes).push_back(std::move(ligne));
    }
    changement_.reveillerTous();
  }
  Condition changement_;
};

bool contient(const std::vector<std::string>& lignes, std::string_view texte) {
  return std::any_of(lignes.begin(), lignes.end(),
                     [&](const std::string& l) { return l.find(texte) != std::string::npos; });
}

std::size_t compter(const std::vector<std::string>& lignes, std::string_view texte) {
  return static_cast<std::size_t>(
      std::count_if(lignes.begin(), lignes.end(),
                    [&](const std::string& l) { return l.find(texte) != std::string::npos; }));
}

class DeuxSyncthing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto autre = seulementLaBoucleLocale()) {
      FAIL() << "pas dans un espace réseau privé (" << *autre
             << ") : ce test se lance par reseau_isole.sh, qui ne laisse que la boucle locale";
    }
    if (::access(std::string(programmeSyncthing).c_str(), X_OK) != 0) {
      GTEST_SKIP() << "syncthing manque : scripts/dependances.sh l'installe";
    }
    a_ = instance("a", false, 0);
    ASSERT_TRUE(a_);
    b_ = instance("b", true, 128);  // a 1 MiB file takes about 8 s to reach A
    ASSERT_TRUE(b_);
    dossierA_ = dossier_.sous("a-" + kDossier);
    dossierB_ = dossier_.sous("b-" + kDossier);
    std::filesystem::create_directories(dossierA_);
    std::filesystem::create_directories(dossierB_);
    ASSERT_EQ(a_->configurer(*b_, kDossier, dossierA_), std::nullopt);
    ASSERT_EQ(b_->configurer(*a_, kDossier, dossierB_), std::nullopt);
    const auto demarreeA = a_->demarrer();
    ASSERT_EQ(demarreeA, std::nullopt) << *demarreeA;
    const auto demarreeB = b_->demarrer();
    ASSERT_EQ(demarreeB, std::nullopt) << *demarreeB;
    ASSERT_TRUE(a_->attendreLaConnexion(*b_, 60s)) << a_->finDuJournal() << b_->finDuJournal();
    ASSERT_TRUE(b_->attendreLaConnexion(*a_, 60s)) << b_->finDuJournal();
  }

  void TearDown() override {
    // Both configurations, as Syncthing rewrote them while running, are still loopback-only.
    for (const auto* instance : {a_.get(), b_.get()}) {
      if (instance == nullptr) continue;
      const std::vector<std::string> ecarts =
          ecartsALaBoucleLocale(lire(instance->configuration()));
      EXPECT_TRUE(ecarts.empty()) << instance->configuration() << " : " << ecarts.front();
    }
    if (a_) a_->arreter();
    if (b_) b_->arreter();
  }

  std::unique_ptr<InstanceSyncthing> instance(const std::string& nom, bool surveillance,
                                              int envoiMaxKiB) {
    auto generee = InstanceSyncthing::generer({.home = dossier_.sous("home-" + nom),
                                               .portDEcoute = portLibre(),
                                               .portDeLInterface = portLibre(),
                                               .surveillance = surveillance,
                                               .envoiMaxKiB = envoiMaxKiB});
    if (auto* raison = std::get_if<std::string>(&generee)) {
      ADD_FAILURE() << *raison;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<InstanceSyncthing>>(generee));
  }

  // Waits until `instance` has finished pulling `nom` (its ItemFinished event).
  static bool attendreLArrivee(InstanceSyncthing& instance, const std::string& nom) {
    return instance.attendreLEvenement(
        [&](const EvenementSyncthing& e) { return e.type == "ItemFinished" && e.element == nom; },
        60s);
  }

  test::DossierTemporaire dossier_;
  std::unique_ptr<InstanceSyncthing> a_;
  std::unique_ptr<InstanceSyncthing> b_;
  std::string dossierA_;
  std::string dossierB_;
};

TEST_F(DeuxSyncthing, LesPastillesEtLesGestesSontCeuxDeSyncthing) {
  // Items both instances have before the application starts.
  ASSERT_TRUE(test::ecrireFichier(dossierB_ + "/deja.txt", "déjà là\n"));
  ASSERT_TRUE(test::ecrireFichier(dossierB_ + "/grand.bin", "petit\n"));
  ASSERT_TRUE(attendreLArrivee(*a_, "deja.txt"));
  ASSERT_TRUE(attendreLArrivee(*a_, "grand.bin"));

  // The build's bundles, installed here; the account's container, reserved.
  const std::string construite = std::string(MIRUNE_BUNDLES) + "/Mirune.app";
  const auto bundle = Bundle::ouvrir(construite + "/Contents/PlugIns/MiruneFinder.appex");
  const auto configuration =
      Configuration::depuisIdentifiant(bundle ? bundle->identifiant().value_or("") : "");
  ASSERT_TRUE(configuration) << "pas de bundles construits dans " << MIRUNE_BUNDLES;
  const std::optional<std::string> maison = dossierDeDepart();
  if (!maison || ::access(maison->c_str(), W_OK) != 0) {
    GTEST_SKIP() << "pas de dossier personnel inscriptible : l'extension n'a pas de conteneur";
  }
  // A normal user gets a network namespace only inside a user namespace of its own: the
  // application runs there, and the extension, outside it, rightly refuses such a peer.
  if (::getuid() != 0) {
    GTEST_SKIP() << "en utilisateur, l'application tourne dans un espace de noms d'utilisateur "
                    "à elle, que l'extension refuse : lancez ce test en root";
  }
  auto reservee = demo::ReservationDuConteneur::reserver(configuration->groupe, 240s);
  if (auto* raison = std::get_if<std::string>(&reservee)) FAIL() << *raison;
  auto reservation = std::move(std::get<std::unique_ptr<demo::ReservationDuConteneur>>(reservee));
  const std::string application = dossier_.sous("Applications/Mirune.app");
  std::filesystem::create_directories(dossier_.sous("Applications"));
  ASSERT_EQ(demo::copierLeBundle(construite, application), std::nullopt);

  Observations vus;
  demo::LancementDEnfant lancementApplication;
  lancementApplication.arguments = {application + "/Contents/MacOS/Mirune",
                                    "--etats",
                                    "syncthing",
                                    "--syncthing",
                                    a_->configuration(),
                                    "--conteneur",
                                    reservation->chemin()};
  lancementApplication.surSortie = [&vus](std::string l) { vus.application(std::move(l)); };
  lancementApplication.surErreur = [&vus](std::string l) { vus.erreur(std::move(l)); };
  auto lancee = demo::Enfant::lancer(std::move(lancementApplication));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<demo::Enfant>>(lancee));
  auto mirune = std::move(std::get<std::unique_ptr<demo::Enfant>>(lancee));
  ASSERT_TRUE(vus.attendre([&]() REQUIRES(vus.verrou_) {
    return contient(vus.application_, "Syncthing joint à " + a_->acces().base);
  }));

  demo::LancementDEnfant lancementFinder;
  lancementFinder.arguments = {MIRUNE_FINDER_TERMINAL,
                               "--json",
                               "--attente",
                               "10000",
                               "--extension",
                               application + "/Contents/PlugIns/MiruneFinder.appex"};
  lancementFinder.entree = true;
  lancementFinder.surSortie = [&vus](std::string l) { vus.finder(std::move(l)); };
  auto lance = demo::Enfant::lancer(std::move(lancementFinder));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<demo::Enfant>>(lance));
  auto finder = std::move(std::get<std::unique_ptr<demo::Enfant>>(lance));
  const auto commande = [&](const std::string& ligne) { return finder->ecrire(ligne + "\n"); };
  const auto ls = [&](const std::string& dossier) {
    std::string ligne = R"({"commande":"ls","dossier":)";
    json::ecrireChaine(ligne, dossier);
    return commande(ligne + "}");
  };
  const auto pastilleVue = [&](const std::string& chemin, std::vector<std::string> attendues) {
    return vus.attendre([&]() REQUIRES(vus.verrou_) {
      const auto vue = vus.pastille(chemin);
      return vue && std::find(attendues.begin(), attendues.end(), *vue) != attendues.end();
    });
  };
  // Chooses the menu item `titre` for `chemin`; true once the Finder says it was chosen.
  const auto choisir = [&](const std::string& chemin, std::string_view titre) {
    const std::size_t depuis = vus.lignesDuFinder();
    std::string ligne = R"({"commande":"menu","genre":0,"selection":[)";
    json::ecrireChaine(ligne, chemin);
    if (!commande(ligne + R"(],"cible":null})")) return false;
    std::int64_t numero = 0;
    if (!vus.attendre([&]() REQUIRES(vus.verrou_) {
          // The outcome of this command (a listing's may come after it was sent).
          const auto* menu =
              demo::observees::trouver(vus.finder_, depuis, [](const LigneDuFinder& l) {
                return l.genre == LigneDuFinder::Genre::resultat && l.mot != "ls";
              });
          if (menu == nullptr || !menu->articles) return menu != nullptr;
          for (const auto& article : *menu->articles) {
            if (article.titre == titre) numero = article.numero;
          }
          return true;
        }) ||
        numero == 0) {
      return false;
    }
    const std::size_t avant = vus.lignesDuFinder();
    if (!commande(R"({"commande":"choisir","article":)" + std::to_string(numero) + "}")) {
      return false;
    }
    return vus.attendre([&]() REQUIRES(vus.verrou_) {
      return demo::observees::trouver(vus.finder_, avant, [](const LigneDuFinder& l) {
               return l.genre == LigneDuFinder::Genre::resultat && l.mot == "choisi";
             }) != nullptr;
    });
  };

  const std::string deja = dossierA_ + "/deja.txt";
  const std::string grand = dossierA_ + "/grand.bin";
  ASSERT_TRUE(vus.attendre([&]() REQUIRES(vus.verrou_) {
    return demo::observees::phraseDuJournal(vus.finder_, 0, "relié à l'application", true) !=
           nullptr;
  })) << vus.recit();
  // The Finder follows the folder listed last: the root's own folder first, then the root.
  {
    SCOPED_TRACE("up to date");
    ASSERT_TRUE(ls(dossier_.chemin()));
    EXPECT_TRUE(pastilleVue(dossierA_, {"a-jour"})) << vus.recit();
    ASSERT_TRUE(ls(dossierA_));
    EXPECT_TRUE(pastilleVue(deja, {"a-jour"}));
  }
  {
    SCOPED_TRACE("a file written on B: waiting or being pulled, then up to date");
    const std::size_t depuis = vus.lignesDuFinder();
    // Blocks that differ (Syncthing sends a repeated block once): about 8 s at B's rate.
    std::string octets(1024 * 1024, '\0');
    std::mt19937 hasard(42);
    for (char& octet : octets) octet = static_cast<char>(hasard() & 0xFF);
    ASSERT_TRUE(test::ecrireFichier(dossierB_ + "/grand.bin", octets));
    EXPECT_TRUE(pastilleVue(grand, {"en-attente", "en-cours"})) << vus.recit();
    EXPECT_TRUE(pastilleVue(grand, {"a-jour"}));
    VerrouTenu tenu(vus.verrou_);
    const auto suite = vus.pastillesDe(grand, depuis);
    ASSERT_FALSE(suite.empty());
    EXPECT_EQ(suite.back(), "a-jour");
  }
  {
    SCOPED_TRACE("Envoyer avec Mirune… makes A scan the item: B receives it");
    const std::string envoye = dossierA_ + "/envoye.txt";
    ASSERT_TRUE(test::ecrireFichier(envoye, "envoyé par le menu\n"));  // A does not watch
    ASSERT_TRUE(ls(dossierA_));
    ASSERT_TRUE(choisir(envoye, Textes::envoyer)) << vus.recit();
    EXPECT_TRUE(vus.attendre([&]() REQUIRES(vus.verrou_) {
      return contient(vus.application_, "envoi à Syncthing, dossier partage : envoye.txt");
    }));
    EXPECT_TRUE(attendreLArrivee(*b_, "envoye.txt"));
    EXPECT_EQ(lire(dossierB_ + "/envoye.txt"), "envoyé par le menu\n") << vus.recit();

    SCOPED_TRACE("Copier le lien de partage writes the item's Syncthing reference");
    ASSERT_TRUE(choisir(envoye, Textes::copierLeLien));
    const std::string lien = "Syncthing : appareil " + a_->appareil() +
                             ", dossier partage (Partage), chemin /envoye.txt";
    EXPECT_TRUE(vus.attendre([&]() REQUIRES(vus.verrou_) {
      return contient(vus.application_, "lien de partage : " + lien);
    }));
    EXPECT_EQ(lire(reservation->chemin() + "/lien-de-partage.txt"), lien + "\n");
  }
  {
    SCOPED_TRACE("a paused folder");
    ASSERT_TRUE(a_->rest(Methode::patch, "/rest/config/folders/partage", R"({"paused":true})"));
    EXPECT_TRUE(pastilleVue(deja, {"arretee"}));
    EXPECT_TRUE(pastilleVue(grand, {"arretee"}));
  }
  {
    SCOPED_TRACE("a conflict: both changed the same file while A was paused");
    const std::string conflit = dossierA_ + "/conflit.txt";
    // B's version in B's index first (an unscanned file would simply be replaced).
    ASSERT_TRUE(test::ecrireFichier(dossierB_ + "/conflit.txt", "version de B\n"));
    ASSERT_TRUE(b_->attendreLEvenement(
        [](const EvenementSyncthing& e) {
          return e.type == "LocalIndexUpdated" &&
                 std::find(e.noms.begin(), e.noms.end(), "conflit.txt") != e.noms.end();
        },
        60s));
    ASSERT_TRUE(test::ecrireFichier(conflit, "version de A\n"));
    ASSERT_TRUE(ls(dossierA_));
    ASSERT_TRUE(a_->rest(Methode::patch, "/rest/config/folders/partage", R"({"paused":false})"));
    EXPECT_TRUE(pastilleVue(conflit, {"a-vous"}))
        << vus.recit() << lire(conflit) << lire(dossierB_ + "/conflit.txt")
        << a_->rest(Methode::get, "/rest/db/file?folder=partage&file=conflit.txt").value_or("?");
    EXPECT_TRUE(pastilleVue(deja, {"a-jour"}));
    // The conflict copy, once it is on A's disk, listed.
    std::string copie;
    const auto echeance = Horloge::now() + kAttente;
    while (copie.empty() && Horloge::now() < echeance) {
      for (const auto& entree : std::filesystem::directory_iterator(dossierA_)) {
        if (entree.path().filename().string().find(".sync-conflict-") != std::string::npos) {
          copie = entree.path().string();
        }
      }
      if (copie.empty()) {
        a_->attendreLEvenement(
            [](const EvenementSyncthing& e) {
              return e.type == "ItemFinished" &&
                     e.element.find(".sync-conflict-") != std::string::npos;
            },
            5s);
      }
    }
    ASSERT_FALSE(copie.empty()) << "pas de copie de conflit sur A\n" << b_->finDuJournal();
    ASSERT_TRUE(ls(dossierA_));
    EXPECT_TRUE(pastilleVue(copie, {"a-vous"}));
  }
  {
    SCOPED_TRACE("Syncthing stopped: no badge, said once; back: the badges come back");
    a_->arreter();
    EXPECT_TRUE(pastilleVue(deja, {""}));
    EXPECT_TRUE(vus.attendre(
        [&]() REQUIRES(vus.verrou_) { return contient(vus.erreurs_, "Syncthing ne répond pas"); }));
    ASSERT_EQ(a_->demarrer(), std::nullopt);
    EXPECT_TRUE(pastilleVue(deja, {"a-jour"}));
    VerrouTenu tenu(vus.verrou_);
    EXPECT_EQ(compter(vus.erreurs_, "Syncthing ne répond pas"), 1u);
    EXPECT_TRUE(contient(vus.application_, "Syncthing joint"));
    // The API key is never shown.
    for (const auto* lignes : {&vus.application_, &vus.erreurs_}) {
      EXPECT_FALSE(contient(*lignes, a_->acces().cle));
    }
  }

  commande(R"({"commande":"quitter"})");
  finder->arreter();
  mirune->arreter();
  const std::vector<std::string> problemes = reservation->rendre();
  EXPECT_TRUE(problemes.empty()) << problemes.front();
}

// A key Syncthing refuses: no badge, said once with how to fix it, never the key; the
// key is read again at each attempt, so correcting the configuration brings the badges.
TEST_F(DeuxSyncthing, UneCleRefuseeEstDiteUneFoisPuisRelue) {
  ASSERT_TRUE(test::ecrireFichier(dossierA_ + "/fichier.txt", "x\n"));
  const std::string copie = dossier_.sous("config-copie.xml");
  const std::string original = lire(a_->configuration());
  std::string fausse = original;
  const std::string cle = a_->acces().cle;
  const std::string mauvaise = "mauvaise-cle-0123456789";
  fausse.replace(fausse.find(cle), cle.size(), mauvaise);
  ASSERT_TRUE(test::ecrireFichier(copie, fausse));

  Verrou verrou;
  Condition changement;
  std::vector<std::string> problemes;
  std::vector<std::string> annonces;
  const auto noter = [&](std::vector<std::string>& lignes) {
    return [&](std::string ligne) {
      {
        VerrouTenu tenu(verrou);
        lignes.push_back(std::move(ligne));
      }
      changement.reveillerTous();
    };
  };
  const auto attendre = [&](const std::function<bool()>& critere) {
    const auto echeance = Horloge::now() + kAttente;
    VerrouTenu tenu(verrou);
    while (!critere()) {
      if (Horloge::now() >= echeance) return false;
      changement.attendreJusqua(verrou, echeance);
    }
    return true;
  };

  Application::Reglages reglages;
  reglages.conteneur = dossier_.sous("conteneur");
  std::filesystem::create_directories(reglages.conteneur);
  reglages.syncthing = copie;
  auto demarree = Application::demarrer(std::move(reglages), noter(annonces), noter(problemes));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Application>>(demarree));
  auto& application = std::get<std::unique_ptr<Application>>(demarree);
  test::ClientDeTest client(application->prise());
  ASSERT_TRUE(client.valide());
  std::uint64_t id = 0;
  // Asks again after each push (a new generation) until the badge is `attendue`.
  const auto pastilleVue = [&](const std::string& attendue) {
    const auto echeance = Horloge::now() + kAttente;
    for (;;) {
      const auto reponse = client.demander(Demande::pastilles({dossierA_ + "/fichier.txt"}), ++id);
      if (reponse && reponse->pastilles && reponse->pastilles->front() == attendue) return true;
      if (Horloge::now() >= echeance) return false;
      client.poussee(std::chrono::milliseconds(5000));
    }
  };

  ASSERT_TRUE(attendre([&] { return !problemes.empty(); }));
  EXPECT_TRUE(pastilleVue(""));
  ASSERT_TRUE(test::ecrireFichier(copie, original));  // the right key
  ASSERT_TRUE(attendre([&] { return contient(annonces, "Syncthing joint"); }));
  EXPECT_TRUE(pastilleVue("a-jour"));
  application->arreter();

  VerrouTenu tenu(verrou);
  ASSERT_EQ(problemes.size(), 1u);
  EXPECT_NE(problemes.front().find("Syncthing refuse la clé d'API lue dans « " + copie + " »"),
            std::string::npos)
      << problemes.front();
  for (const auto* lignes : {&problemes, &annonces}) {
    EXPECT_FALSE(contient(*lignes, mauvaise));
    EXPECT_FALSE(contient(*lignes, cle));
  }
}

}  // namespace
}  // namespace mirune::essai
