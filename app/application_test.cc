/*
 * Runs the real application in a temporary container, with a root that holds two files, and talks
 * to it through test clients on its socket. The tests check the roots file's exact content and
 * mode, the socket's mode and its removal, and refusals that leave existing files alone. They also
 * check each kind of request, the skipping of invalid lines, the closing of one connection on an
 * overlong line, pushes to every client, and shutdown. Announcements are captured by
 * test::Annonces and compared in order.
 */
#include "app/application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/annonces_de_test.h"
#include "app/client_de_test.h"
#include "protocol/protocole.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using Chemins = std::vector<std::string>;

// Reads a whole file as bytes. When the file cannot be opened, the result is an empty string.
std::string contenu(const std::string& chemin) {
  std::ifstream fichier(chemin, std::ios::binary);
  std::stringstream texte;
  texte << fichier.rdbuf();
  return texte.str();
}

// lstat does not follow a symlink. Only the permission bits are kept, and 0 stands for a missing
// path, which the tests use to check that the socket is gone.
mode_t modeDe(const std::string& chemin) {
  struct stat etat {};
  return ::lstat(chemin.c_str(), &etat) == 0 ? etat.st_mode & 07777 : 0;
}

// The application on a container and a root of the test's own.
class ApplicationReelle : public ::testing::Test {
 protected:
  // The root holds one up-to-date file and one conflict file, and the container is created with
  // mode 0700 before any start.
  ApplicationReelle() {
    test::ecrireFichier(r("a.txt"), "x");
    test::ecrireFichier(r("b.conflit"), "x");
    ::mkdir(conteneur_.c_str(), 0700);
  }

  // With enCours at 60s, the file written in the push test is still expected as "en-cours" when
  // asked; the 5ms regroupement keeps pushes quick.
  std::unique_ptr<Application> demarrer(Serveur::Reglages serveur = {}) {
    Application::Reglages reglages;
    reglages.conteneur = conteneur_;
    reglages.racines = Racines({racine_});
    reglages.etats = {.enCours = 60s, .regroupement = 5ms};
    reglages.serveur = serveur;
    auto demarree = Application::demarrer(std::move(reglages), annonces_.rappel());
    // A refusal is recorded as a failure and null is returned, so the caller's ASSERT_TRUE stops
    // the test.
    if (auto* refus = std::get_if<Refus>(&demarree)) {
      ADD_FAILURE() << refus->phrase;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Application>>(demarree));
  }
  std::string r(const std::string& relatif) const { return racine_ + "/" + relatif; }

  test::DossierTemporaire dossier_;
  const std::string racine_ = dossier_.sous("racine");
  const std::string conteneur_ = dossier_.sous("conteneur");
  const std::string prise_ = conteneur_ + "/finder.sock";
  test::Annonces annonces_;
};

TEST_F(ApplicationReelle, EcritSesRacinesPuisEcoute) {
  const auto application = demarrer();
  ASSERT_TRUE(application);
  EXPECT_EQ(application->prise(), prise_);
  // The expected JSON writes each '/' as "\/". For example, a root "/tmp/d/racine" appears as
  // "\/tmp\/d\/racine", and the text ends with a line feed.
  EXPECT_EQ(
      contenu(conteneur_ + "/racines.json"), "{\"v\":1,\"racines\":[" + std::string("\"") + [&] {
        std::string echappe;
        for (const char c : racine_) echappe += c == '/' ? std::string("\\/") : std::string(1, c);
        return echappe;
      }() + "\"]}\n");
  EXPECT_EQ(Racines::lireFichier(conteneur_ + "/racines.json"), Racines({racine_}));
  EXPECT_EQ(modeDe(conteneur_ + "/racines.json"), 0600u);
  EXPECT_EQ(modeDe(prise_), 0600u);

  application->arreter();
  // Stopping removes the socket (mode 0) but leaves the roots file readable.
  EXPECT_EQ(modeDe(prise_), 0u);  // the socket goes, the roots file stays
  EXPECT_EQ(Racines::lireFichier(conteneur_ + "/racines.json"), Racines({racine_}));
}

TEST_F(ApplicationReelle, RemplaceLeFichierDesRacinesEnEntier) {
  // A large existing file with mode 0644 must be replaced entirely and come back with mode 0600.
  test::ecrireFichier(conteneur_ + "/racines.json", std::string(300000, ' '));
  ::chmod((conteneur_ + "/racines.json").c_str(), 0644);
  const auto application = demarrer();
  ASSERT_TRUE(application);
  EXPECT_EQ(Racines::lireFichier(conteneur_ + "/racines.json"), Racines({racine_}));
  EXPECT_EQ(modeDe(conteneur_ + "/racines.json"), 0600u);
  // No temporary file left beside it.
  int fichiers = 0;
  // Exactly two entries may remain, so any leftover temporary file makes the count fail.
  for ([[maybe_unused]] const auto& entree : std::filesystem::directory_iterator(conteneur_)) {
    ++fichiers;
  }
  EXPECT_EQ(fichiers, 2);  // racines.json and finder.sock
}

TEST_F(ApplicationReelle, NeDemarrePasSurUnFichierNommeCommeSaPrise) {
  // A regular file at the socket's path makes the start fail, and its content is left as it was.
  test::ecrireFichier(prise_, "à garder");
  Application::Reglages reglages;
  reglages.conteneur = conteneur_;
  reglages.racines = Racines({racine_});
  auto demarree = Application::demarrer(std::move(reglages), annonces_.rappel());
  ASSERT_TRUE(std::holds_alternative<Refus>(demarree));
  EXPECT_NE(std::get<Refus>(demarree).phrase.find("n'est pas une prise"), std::string::npos);
  EXPECT_EQ(contenu(prise_), "à garder");
}

// The second instance, with other roots, is refused before it writes anything, so the first
// instance's roots file is unchanged.
TEST_F(ApplicationReelle, UneSecondeInstanceRefuseeLaisseLesRacinesDeLaPremiere) {
  const auto premiere = demarrer();
  ASSERT_TRUE(premiere);
  Application::Reglages reglages;
  reglages.conteneur = conteneur_;
  reglages.racines = Racines({dossier_.sous("ailleurs")});
  auto seconde = Application::demarrer(std::move(reglages), annonces_.rappel());
  ASSERT_TRUE(std::holds_alternative<Refus>(seconde));
  EXPECT_NE(std::get<Refus>(seconde).phrase.find("une autre application écoute déjà"),
            std::string::npos);
  EXPECT_EQ(Racines::lireFichier(conteneur_ + "/racines.json"), Racines({racine_}));
  EXPECT_EQ(modeDe(prise_), 0600u);  // the first one's socket is still there
}

TEST_F(ApplicationReelle, RepondAChaqueSorteDeDemande) {
  const auto application = demarrer();
  ASSERT_TRUE(application);
  test::ClientDeTest client(prise_);
  ASSERT_TRUE(client.valide());

  // A fresh start reports generation 1, and an etat answer carries no badges.
  const std::optional<Reponse> etat = client.demander(Demande::etat(), 1);
  ASSERT_TRUE(etat);
  EXPECT_EQ(etat->pret, true);
  EXPECT_EQ(etat->gen, 1u);
  EXPECT_EQ(etat->racines, Chemins{racine_});
  EXPECT_FALSE(etat->pastilles);

  const std::optional<Reponse> pastilles = client.demander(
      Demande::pastilles({r("a.txt"), r("b.conflit"), "/etc", r("absent"), racine_}), 2);
  ASSERT_TRUE(pastilles);
  EXPECT_EQ(pastilles->pastilles, (Chemins{"a-jour", "a-vous", "", "", "a-jour"}));
  EXPECT_EQ(client.demander(Demande::pastilles({}), 3)->pastilles, Chemins{});

  const std::optional<Reponse> lien =
      client.demander(Demande::copierLeLien({r("a.txt"), "/etc/passwd"}), 4);
  ASSERT_TRUE(lien);
  EXPECT_EQ(lien->recu, true);
  const std::optional<Reponse> envoi =
      client.demander(Demande::envoyer({r("a.txt"), "/x/deux\nlignes"}), 5);
  ASSERT_TRUE(envoi);
  EXPECT_EQ(envoi->recu, true);

  EXPECT_EQ(annonces_.lignes(),
            (Chemins{"lien de partage : " + Application::lienDePartage(r("a.txt")) + " (" +
                         r("a.txt") + ")",
                     "pas de lien de partage hors des dossiers synchronisés : /etc/passwd",
                     "envoi : " + r("a.txt") + ", /x/deux\\x0alignes"}));
  // Each link is the 23-character prefix plus 16 digits. The same path always gives the same link,
  // and two different paths give different links.
  EXPECT_EQ(Application::lienDePartage("/x").substr(0, 23), "https://mirune.cloud/s/");
  EXPECT_EQ(Application::lienDePartage("/x").size(), 23u + 16u);
  EXPECT_EQ(Application::lienDePartage("/x"), Application::lienDePartage("/x"));
  EXPECT_NE(Application::lienDePartage("/x"), Application::lienDePartage("/y"));
}

TEST_F(ApplicationReelle, UneLigneQuiNEstPasUneDemandeEstIgnoree) {
  const auto application = demarrer();
  ASSERT_TRUE(application);
  test::ClientDeTest client(prise_);
  ASSERT_TRUE(client.valide());
  // The lines sent are non-JSON text, an empty line, version 2, a path given as a number, and
  // finally a valid request ended by CRLF. Only id 12 may be answered, and nothing may be
  // announced.
  ASSERT_TRUE(
      client.ecrire("pas du JSON\n\n{\"v\":2,\"id\":10,\"q\":\"etat\"}\n"
                    "{\"v\":1,\"id\":11,\"q\":\"pastilles\",\"chemins\":[1]}\n"
                    "{\"v\":1,\"id\":12,\"q\":\"etat\"}\r\n"));
  const std::optional<Message::CasReponse> reponse = client.reponse();
  ASSERT_TRUE(reponse);
  EXPECT_EQ(reponse->id, 12u);  // the first answer is to the first valid request
  EXPECT_TRUE(annonces_.lignes().empty());
}

TEST_F(ApplicationReelle, UneLigneTropLongueFermeLaConnexion) {
  const auto application = demarrer();
  ASSERT_TRUE(application);
  test::ClientDeTest client(prise_);
  test::ClientDeTest autre(prise_);
  ASSERT_TRUE(client.valide() && autre.valide());
  ASSERT_TRUE(client.demander(Demande::etat(), 1));
  // ligneMax plus one spaces, with no line feed, go over the limit before any line ends.
  const std::string tropLongue(static_cast<std::size_t>(Protocole::ligneMax) + 1, ' ');
  client.ecrire(tropLongue);  // may fail part way once the application has closed
  EXPECT_TRUE(client.attendreFin());
  // The others are not disturbed, and the application still accepts new ones.
  EXPECT_TRUE(autre.demander(Demande::etat(), 2));
  test::ClientDeTest nouveau(prise_);
  EXPECT_TRUE(nouveau.demander(Demande::etat(), 3));
}

TEST_F(ApplicationReelle, PousseChaqueNouvelleGenerationATousLesClients) {
  const auto application = demarrer();
  ASSERT_TRUE(application);
  test::ClientDeTest un(prise_);
  test::ClientDeTest deux(prise_);
  // Answered: both connections are known to the server before anything changes.
  ASSERT_TRUE(un.demander(Demande::etat(), 1));
  ASSERT_TRUE(deux.demander(Demande::etat(), 1));

  // The watcher sees the new file, and each client must receive a push with a generation of at
  // least 2.
  test::ecrireFichier(r("nouveau.txt"), "x");
  for (test::ClientDeTest* client : {&un, &deux}) {
    const std::optional<Message::CasPoussee> poussee = client->poussee();
    ASSERT_TRUE(poussee);
    EXPECT_GE(poussee->gen, 2u);
    EXPECT_EQ(poussee->racines, Chemins{racine_});
    EXPECT_TRUE(poussee->pret);
  }
  const std::optional<Reponse> pastilles =
      un.demander(Demande::pastilles({r("nouveau.txt"), r("a.txt")}), 2);
  ASSERT_TRUE(pastilles);
  // The new file is "en-cours" while the untouched a.txt stays "a-jour".
  EXPECT_EQ(pastilles->pastilles, (Chemins{"en-cours", "a-jour"}));
  EXPECT_GE(un.demander(Demande::etat(), 3)->gen, 2u);
}

TEST_F(ApplicationReelle, LArretFermeLesConnexions) {
  auto application = demarrer();
  ASSERT_TRUE(application);
  test::ClientDeTest client(prise_);
  ASSERT_TRUE(client.demander(Demande::etat(), 1));
  // Destroying the application calls arreter, which ends the client's connection and removes the
  // socket file.
  application.reset();
  EXPECT_TRUE(client.attendreFin());
  EXPECT_EQ(modeDe(prise_), 0u);
}

}  // namespace
}  // namespace mirune
