// The built program, run as a user would: its command line, its lines on standard
// output, a real extension-side connection, and its clean stop on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/client_de_test.h"
#include "app/mirune_de_test.h"
#include "app/programme_sur_le_disque.h"
#include "mirune/version.h"
#include "platform/base/descripteur.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

bool existe(const std::string& chemin) {
  struct stat etat {};
  return ::lstat(chemin.c_str(), &etat) == 0;
}

class Programme : public ::testing::Test {
 protected:
  Programme() { test::ecrireFichier(racine_ + "/a.txt", "x"); }

  test::DossierTemporaire dossier_;
  const std::string racine_ = dossier_.sous("racine");
  const std::string conteneur_ = dossier_.sous("conteneur");  // made by the program
  const std::string prise_ = conteneur_ + "/finder.sock";
};

TEST_F(Programme, ServitPuisSArreteProprementSurUnSignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    test::Mirune mirune({"--racine", racine_, "--conteneur", conteneur_, "--en-cours", "0.5"});
    ASSERT_GT(mirune.pid(), 0);
    const std::optional<std::string> pret = mirune.ligne();
    ASSERT_TRUE(pret) << mirune.erreurs();
    EXPECT_EQ(*pret, "Mirune écoute sur « " + prise_ + " » (génération 1)");
    struct stat etat {};
    ASSERT_EQ(::stat(conteneur_.c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 07777, 0700u);

    test::ClientDeTest client(prise_);
    ASSERT_TRUE(client.valide());
    const std::optional<Reponse> etatDeLApplication = client.demander(Demande::etat(), 1);
    ASSERT_TRUE(etatDeLApplication);
    EXPECT_EQ(etatDeLApplication->racines, std::vector<std::string>{racine_});
    const std::optional<Reponse> lien =
        client.demander(Demande::copierLeLien({racine_ + "/a.txt"}), 2);
    ASSERT_TRUE(lien);
    EXPECT_EQ(mirune.ligne(),
              "lien de partage : " + Application::lienDePartage(racine_ + "/a.txt") + " (" +
                  racine_ + "/a.txt)");

    ASSERT_EQ(::kill(mirune.pid(), signal), 0);
    EXPECT_EQ(mirune.ligne(), "Mirune arrêtée");
    EXPECT_TRUE(client.attendreFin());
    EXPECT_EQ(mirune.attendreFin(), 0);
    EXPECT_FALSE(existe(prise_));
    EXPECT_TRUE(existe(conteneur_ + "/racines.json"));
  }
}

// Its program renamed over by a new one (as a package upgrade does) or removed: the running
// application is left with a program no extension accepts, and which nothing may ever stop
// if it was not started as a service; it ends by itself, as on a signal, socket removed.
TEST_F(Programme, SArreteQuandSonProgrammeQuitteLeDisque) {
  for (const bool remplace : {true, false}) {
    SCOPED_TRACE(remplace ? "replaced" : "removed");
    const std::string programme = dossier_.sous("MacOS/Mirune");
    std::filesystem::create_directories(dossier_.sous("MacOS"));
    std::filesystem::copy_file(MIRUNE_EXECUTABLE, programme,
                               std::filesystem::copy_options::overwrite_existing);
    test::Mirune mirune({"--racine", racine_, "--conteneur", conteneur_}, programme);
    ASSERT_GT(mirune.pid(), 0);
    ASSERT_EQ(mirune.ligne(), "Mirune écoute sur « " + prise_ + " » (génération 1)")
        << mirune.erreurs();
    // Another file in its folder changes nothing.
    test::ecrireFichier(dossier_.sous("MacOS/autre"), "x");
    if (remplace) {
      std::filesystem::copy_file(MIRUNE_EXECUTABLE, programme + ".dpkg-new",
                                 std::filesystem::copy_options::overwrite_existing);
      ASSERT_EQ(::rename((programme + ".dpkg-new").c_str(), programme.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(programme.c_str()), 0);
    }
    EXPECT_EQ(mirune.ligne(), std::string(phraseDuProgrammeDisparu));
    EXPECT_EQ(mirune.ligne(), "Mirune arrêtée");
    EXPECT_EQ(mirune.attendreFin(), 0);
    EXPECT_FALSE(existe(prise_));
  }
}

// Started with OPENSSL_CONF naming a configuration that loads a provider module, the program
// loads none: its check by the extension was made without it, so no code may come in
// after, whatever the environment or a file of the user says.
TEST_F(Programme, NeChargeAucuneConfigurationDOpenSsl) {
  const std::string module = "/usr/lib/x86_64-linux-gnu/ossl-modules/legacy.so";
  if (!existe(module)) GTEST_SKIP() << "no OpenSSL legacy provider at " << module;
  const std::string configuration = dossier_.sous("openssl.cnf");
  ASSERT_TRUE(test::ecrireFichier(configuration,
                                  "openssl_conf = init\n[init]\nproviders = fournisseurs\n"
                                  "[fournisseurs]\ndefault = defaut\nlegacy = legacy\n"
                                  "[defaut]\nactivate = 1\n[legacy]\nactivate = 1\n"
                                  "module = " +
                                      module + "\n"));
  test::Mirune mirune({"--racine", racine_, "--conteneur", conteneur_}, MIRUNE_EXECUTABLE,
                      {"OPENSSL_CONF=" + configuration});
  ASSERT_TRUE(mirune.ligne()) << mirune.erreurs();
  test::ClientDeTest client(prise_);
  ASSERT_TRUE(client.valide());
  // The share link is a SHA-256: OpenSSL starts for it.
  ASSERT_TRUE(client.demander(Demande::copierLeLien({racine_ + "/a.txt"}), 1));
  ASSERT_TRUE(mirune.ligne());
  std::ifstream maps("/proc/" + std::to_string(mirune.pid()) + "/maps");
  std::stringstream texte;
  texte << maps.rdbuf();
  ASSERT_FALSE(texte.str().empty());
  EXPECT_EQ(texte.str().find("legacy.so"), std::string::npos) << texte.str();
}

// A container under a long home folder: the socket's path is longer than a Linux socket
// address holds.
TEST_F(Programme, ServitDansUnConteneurAuCheminLong) {
  const std::string conteneur = dossier_.profond(150) + "/conteneur";
  const std::string prise = conteneur + "/finder.sock";
  test::Mirune mirune({"--racine", racine_, "--conteneur", conteneur});
  ASSERT_GT(mirune.pid(), 0);
  const std::optional<std::string> pret = mirune.ligne();
  ASSERT_TRUE(pret) << mirune.erreurs();
  EXPECT_EQ(*pret, "Mirune écoute sur « " + prise + " » (génération 1)");

  test::ClientDeTest client(prise);
  ASSERT_TRUE(client.valide());
  const std::optional<Reponse> etatDeLApplication = client.demander(Demande::etat(), 1);
  ASSERT_TRUE(etatDeLApplication);
  EXPECT_EQ(etatDeLApplication->racines, std::vector<std::string>{racine_});

  ASSERT_EQ(::kill(mirune.pid(), SIGTERM), 0);
  EXPECT_EQ(mirune.attendreFin(), 0);
  EXPECT_FALSE(existe(prise));
}

TEST_F(Programme, RefuseDeDemarrerSurUnFichierNommeCommeSaPrise) {
  test::ecrireFichier(prise_, "à garder");
  test::Mirune mirune({"--racine", racine_, "--conteneur", conteneur_});
  ASSERT_GT(mirune.pid(), 0);
  EXPECT_EQ(mirune.attendreFin(), 1);
  EXPECT_EQ(mirune.erreurs(), "Mirune : « " + prise_ +
                                  " » existe et n'est pas une prise : il n'est ni supprimé ni "
                                  "remplacé\n");
  std::ifstream fichier(prise_);
  std::stringstream contenu;
  contenu << fichier.rdbuf();
  EXPECT_EQ(contenu.str(), "à garder");
}

TEST_F(Programme, LignesDeCommandeRefusees) {
  const std::vector<std::vector<std::string>> cas = {
      {"--racine"},
      {"--inconnue"},
      {"--racine", racine_, "--groupe", "g", "--conteneur", conteneur_},
      {"--racine", racine_, "--en-cours", "0"},
  };
  for (const auto& arguments : cas) {
    test::Mirune mirune(arguments);
    EXPECT_EQ(mirune.attendreFin(), 2) << arguments[0];
    EXPECT_TRUE(mirune.erreurs().starts_with("Mirune : ")) << arguments[0];
  }
  test::Mirune absente({"--racine", dossier_.sous("absente"), "--conteneur", conteneur_});
  EXPECT_EQ(absente.attendreFin(), 1);
  // The system's error in the program's language.
  EXPECT_EQ(absente.erreurs(), "Mirune : dossier synchronisé « " + dossier_.sous("absente") +
                                   " » : fichier ou dossier introuvable\n");
  EXPECT_FALSE(existe(conteneur_));  // nothing made before the command line was checked
}

std::string contenuDe(const std::string& chemin) {
  std::ifstream fichier(chemin, std::ios::binary);
  std::stringstream contenu;
  contenu << fichier.rdbuf();
  return contenu.str();
}

// Started without --racine on a roots file it cannot use, the program keeps the file
// exactly as it is, says why in one sentence (standard error and "mirune.log"), and
// serves with no synced folder.
TEST_F(Programme, UnFichierDesRacinesInutilisableEstGardeTelQuel) {
  const std::string fichier = conteneur_ + "/racines.json";
  const std::string valide = "{\"v\":1,\"racines\":[\"" + racine_ + "\"]}\n";
  struct Cas {
    std::string nom;
    std::function<void()> preparer;
    std::string pourquoi;
  };
  std::vector<Cas> cas = {
      {"coupé", [&] { test::ecrireFichier(fichier, valide.substr(0, valide.size() / 2)); },
       "ce n'est pas une liste de dossiers valide (coupée, abîmée ou d'une autre version)"},
      {"autre version", [&] { test::ecrireFichier(fichier, "{\"v\":2,\"racines\":[]}"); },
       "ce n'est pas une liste de dossiers valide (coupée, abîmée ou d'une autre version)"},
      {"trop grand", [&] { test::ecrireFichier(fichier, valide + std::string(262144, ' ')); },
       "il dépasse 262144 octets"},
      {"lien symbolique",
       [&] {
         test::ecrireFichier(dossier_.sous("ailleurs.json"), valide);
         ASSERT_EQ(::symlink(dossier_.sous("ailleurs.json").c_str(), fichier.c_str()), 0);
       },
       "c'est un lien symbolique"},
  };
  // Root reads any file whatever its mode: an unreadable file exists only for other users.
  if (::geteuid() != 0) {
    cas.push_back({"illisible",
                   [&] {
                     test::ecrireFichier(fichier, valide);
                     ::chmod(fichier.c_str(), 0);
                   },
                   "illisible (permission refusée)"});
  }
  for (const Cas& un : cas) {
    SCOPED_TRACE(un.nom);
    std::filesystem::remove_all(conteneur_);
    ASSERT_EQ(::mkdir(conteneur_.c_str(), 0700), 0);
    un.preparer();
    struct stat avant {};
    ASSERT_EQ(::lstat(fichier.c_str(), &avant), 0);
    const std::string contenuAvant =
        S_ISREG(avant.st_mode) && (avant.st_mode & 0400) != 0 ? contenuDe(fichier) : std::string();

    test::Mirune mirune({"--conteneur", conteneur_});
    ASSERT_GT(mirune.pid(), 0);
    const std::string phrase = "Mirune : fichier des dossiers synchronisés « " + fichier +
                               " » gardé tel quel mais non utilisé : " + un.pourquoi +
                               " ; démarrage sans dossier synchronisé (réparez-le ou relancez "
                               "avec --racine)";
    EXPECT_EQ(mirune.ligneDErreur(), phrase);
    ASSERT_EQ(mirune.ligne(), "Mirune écoute sur « " + prise_ + " » (génération 1)");
    test::ClientDeTest client(prise_);
    ASSERT_TRUE(client.valide());
    const std::optional<Reponse> etat = client.demander(Demande::etat(), 1);
    ASSERT_TRUE(etat);
    EXPECT_EQ(etat->racines, std::vector<std::string>{});
    ASSERT_EQ(::kill(mirune.pid(), SIGTERM), 0);
    EXPECT_EQ(mirune.attendreFin(), 0);

    struct stat apres {};
    ASSERT_EQ(::lstat(fichier.c_str(), &apres), 0);
    EXPECT_EQ(apres.st_ino, avant.st_ino);
    EXPECT_EQ(apres.st_mode, avant.st_mode);
    EXPECT_EQ(apres.st_size, avant.st_size);
    if (!contenuAvant.empty()) {
      EXPECT_EQ(contenuDe(fichier), contenuAvant);
    }
    const std::string journal = contenuDe(conteneur_ + "/mirune.log");
    EXPECT_NE(journal.find(phrase + "\n"), std::string::npos) << journal;
  }
}

// A missing roots file is no list to lose: the program starts with none and writes it.
TEST_F(Programme, SansFichierDesRacinesIlEnEcritUnVide) {
  test::Mirune mirune({"--conteneur", conteneur_});
  ASSERT_EQ(mirune.ligne(), "Mirune écoute sur « " + prise_ + " » (génération 1)");
  ASSERT_EQ(::kill(mirune.pid(), SIGTERM), 0);
  EXPECT_EQ(mirune.attendreFin(), 0);
  EXPECT_EQ(mirune.erreurs(), "");
  EXPECT_EQ(contenuDe(conteneur_ + "/racines.json"), "{\"v\":1,\"racines\":[]}\n");
}

// What cannot start is said in "mirune.log" too, where an application opened by the
// system (standard streams on /dev/null) leaves its only trace.
TEST_F(Programme, UnEchecAuDemarrageEstDansLeJournalDuConteneur) {
  ASSERT_EQ(::mkdir(conteneur_.c_str(), 0700), 0);
  test::ecrireFichier(prise_, "à garder");
  test::Mirune mirune({"--conteneur", conteneur_});
  EXPECT_EQ(mirune.attendreFin(), 1);
  const std::string phrase = "Mirune : « " + prise_ +
                             " » existe et n'est pas une prise : il n'est ni supprimé ni remplacé";
  EXPECT_EQ(mirune.erreurs(), phrase + "\n");
  const std::string journal = contenuDe(conteneur_ + "/mirune.log");
  EXPECT_TRUE(journal.ends_with(" " + phrase + "\n")) << journal;
}

TEST_F(Programme, LAideEtLaVersion) {
  test::Mirune aide({"--help"});
  std::string texte;
  while (auto ligne = aide.ligne()) texte += *ligne + "\n";
  EXPECT_EQ(aide.attendreFin(), 0);
  for (const char* attendu :
       {"usage : Mirune", "--racine <dossier>", "--version", "Pastilles :", "Code de sortie : 0"}) {
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
  }
  test::Mirune version({"--version"});
  EXPECT_EQ(version.ligne(), "Mirune " MIRUNE_VERSION);
  EXPECT_EQ(version.attendreFin(), 0);
}

}  // namespace
}  // namespace mirune
