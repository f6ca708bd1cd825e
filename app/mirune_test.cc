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
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/client_de_test.h"
#include "platform/descripteur.h"
#include "testsupport/dossier_temporaire.h"

extern char** environ;

namespace mirune {
namespace {

using namespace std::chrono_literals;

// One run of the program, with its standard output and error read through pipes.
class Mirune {
 public:
  explicit Mirune(const std::vector<std::string>& arguments) {
    int sortie[2];
    int erreur[2];
    if (::pipe2(sortie, O_CLOEXEC) != 0 || ::pipe2(erreur, O_CLOEXEC) != 0) return;
    sortie_ = Descripteur(sortie[0]);
    erreur_ = Descripteur(erreur[0]);
    const Descripteur sortieDuFils(sortie[1]);
    const Descripteur erreurDuFils(erreur[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sortieDuFils.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, erreurDuFils.get(), STDERR_FILENO);
    std::vector<std::string> tous{MIRUNE_EXECUTABLE};
    tous.insert(tous.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : tous) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, MIRUNE_EXECUTABLE, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Mirune() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The next line of standard output, or nothing at the deadline or its end.
  std::optional<std::string> ligne(std::chrono::milliseconds attente = 20s) {
    return lire(sortie_, tamponSortie_, attente);
  }
  // All of standard error, once the program has closed it.
  std::string erreurs() {
    std::string tout;
    while (std::optional<std::string> ligne = lire(erreur_, tamponErreur_, 20s))
      tout += *ligne + "\n";
    return tout;
  }
  // Waits for the program's end; its exit status, or -1 when it did not exit normally.
  int attendreFin() {
    int etat = 0;
    if (::waitpid(pid_, &etat, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
  }

 private:
  static std::optional<std::string> lire(const Descripteur& fd, std::string& tampon,
                                         std::chrono::milliseconds attente) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    for (;;) {
      const auto fin = tampon.find('\n');
      if (fin != std::string::npos) {
        std::string ligne = tampon.substr(0, fin);
        tampon.erase(0, fin + 1);
        return ligne;
      }
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
          echeance - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return std::nullopt;
      pollfd attente1{fd.get(), POLLIN, 0};
      if (::poll(&attente1, 1, static_cast<int>(reste.count())) <= 0) continue;
      char octets[4096];
      const ssize_t lus = ::read(fd.get(), octets, sizeof(octets));
      if (lus <= 0) return std::nullopt;
      tampon.append(octets, static_cast<std::size_t>(lus));
    }
  }

  pid_t pid_ = -1;
  Descripteur sortie_;
  Descripteur erreur_;
  std::string tamponSortie_;
  std::string tamponErreur_;
};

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
    Mirune mirune({"--racine", racine_, "--conteneur", conteneur_, "--en-cours", "0.5"});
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

TEST_F(Programme, RefuseDeDemarrerSurUnFichierNommeCommeSaPrise) {
  test::ecrireFichier(prise_, "à garder");
  Mirune mirune({"--racine", racine_, "--conteneur", conteneur_});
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
    Mirune mirune(arguments);
    EXPECT_EQ(mirune.attendreFin(), 2) << arguments[0];
    EXPECT_TRUE(mirune.erreurs().starts_with("Mirune : ")) << arguments[0];
  }
  Mirune absente({"--racine", dossier_.sous("absente"), "--conteneur", conteneur_});
  EXPECT_EQ(absente.attendreFin(), 1);
  EXPECT_FALSE(existe(conteneur_));  // nothing made before the command line was checked
}

}  // namespace
}  // namespace mirune
