#include "app/prise_d_ecoute.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/client_de_test.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

struct stat etatDe(const std::string& chemin) {
  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0) etat.st_mode = 0;
  return etat;
}

std::string contenu(const std::string& chemin) {
  std::ifstream fichier(chemin, std::ios::binary);
  std::stringstream texte;
  texte << fichier.rdbuf();
  return texte.str();
}

// A socket file left behind, as by an application that died: bound, never listened on.
void laisserUnePriseMorte(const std::string& chemin) {
  const Descripteur fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  std::memcpy(adresse.sun_path, chemin.data(), chemin.size());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof(adresse)), 0);
}

class Prise : public ::testing::Test {
 protected:
  std::variant<PriseDEcoute, ErreurDEcoute> ouvrir() {
    return PriseDEcoute::ouvrir(dossier_.chemin());
  }

  test::DossierTemporaire dossier_;
  const std::string chemin_ = dossier_.sous("finder.sock");
};

TEST_F(Prise, EcouteEnMode0600QuelQueSoitLeMasque) {
  for (const mode_t masque : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    const mode_t ancien = ::umask(masque);
    auto ouverte = ouvrir();
    ::umask(ancien);
    ASSERT_TRUE(std::holds_alternative<PriseDEcoute>(ouverte)) << masque;
    const struct stat etat = etatDe(chemin_);
    EXPECT_TRUE(S_ISSOCK(etat.st_mode));
    EXPECT_EQ(etat.st_mode & 07777, 0600u) << masque;
    test::ClientDeTest client(chemin_);
    EXPECT_TRUE(client.valide());
    std::get<PriseDEcoute>(ouverte).fermer();
    EXPECT_EQ(etatDe(chemin_).st_mode, 0u);  // removed
  }
}

TEST_F(Prise, UnePriseAbandonneeEstRemplacee) {
  laisserUnePriseMorte(chemin_);
  const ino_t morte = etatDe(chemin_).st_ino;
  // A second name keeps its inode from being given to the new socket.
  ASSERT_EQ(::link(chemin_.c_str(), dossier_.sous("garde").c_str()), 0);
  auto ouverte = ouvrir();
  ASSERT_TRUE(std::holds_alternative<PriseDEcoute>(ouverte));
  EXPECT_NE(etatDe(chemin_).st_ino, morte);
  EXPECT_TRUE(test::ClientDeTest(chemin_).valide());
}

TEST_F(Prise, CeQuiNEstPasUnePriseNEstNiSuiviNiSupprime) {
  // A regular file.
  test::ecrireFichier(chemin_, "précieux");
  auto ouverte = ouvrir();
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(ouverte));
  const ErreurDEcoute& erreur = std::get<ErreurDEcoute>(ouverte);
  EXPECT_EQ(erreur.cas, ErreurDEcoute::Cas::pasUnePrise);
  EXPECT_EQ(erreur.phrase(), "« " + chemin_ +
                                 " » existe et n'est pas une prise : il n'est ni "
                                 "supprimé ni remplacé");
  EXPECT_EQ(contenu(chemin_), "précieux");
  ASSERT_EQ(::unlink(chemin_.c_str()), 0);

  // A symbolic link to a dead socket elsewhere: neither the link nor its target goes.
  const std::string ailleurs = dossier_.sous("ailleurs.sock");
  laisserUnePriseMorte(ailleurs);
  ASSERT_EQ(::symlink(ailleurs.c_str(), chemin_.c_str()), 0);
  ouverte = ouvrir();
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(ouverte));
  EXPECT_EQ(std::get<ErreurDEcoute>(ouverte).cas, ErreurDEcoute::Cas::pasUnePrise);
  EXPECT_TRUE(S_ISLNK(etatDe(chemin_).st_mode));
  EXPECT_TRUE(S_ISSOCK(etatDe(ailleurs).st_mode));
  ASSERT_EQ(::unlink(chemin_.c_str()), 0);

  // A folder.
  ASSERT_EQ(::mkdir(chemin_.c_str(), 0700), 0);
  ouverte = ouvrir();
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(ouverte));
  EXPECT_EQ(std::get<ErreurDEcoute>(ouverte).cas, ErreurDEcoute::Cas::pasUnePrise);
  EXPECT_TRUE(S_ISDIR(etatDe(chemin_).st_mode));
}

TEST_F(Prise, UneAutreApplicationQuiEcouteGardeSaPrise) {
  auto premiere = ouvrir();
  ASSERT_TRUE(std::holds_alternative<PriseDEcoute>(premiere));
  auto seconde = ouvrir();
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(seconde));
  EXPECT_EQ(std::get<ErreurDEcoute>(seconde).cas, ErreurDEcoute::Cas::dejaEcoutee);
  EXPECT_NE(std::get<ErreurDEcoute>(seconde).phrase().find("une autre application écoute déjà"),
            std::string::npos);
  EXPECT_TRUE(test::ClientDeTest(chemin_).valide());  // still the first one's
}

TEST_F(Prise, NeSupprimeEnPartantQueSaProprePrise) {
  auto ouverte = ouvrir();
  ASSERT_TRUE(std::holds_alternative<PriseDEcoute>(ouverte));
  // Another instance took the name meanwhile.
  ASSERT_EQ(::link(chemin_.c_str(), dossier_.sous("garde").c_str()), 0);
  ASSERT_EQ(::unlink(chemin_.c_str()), 0);
  laisserUnePriseMorte(chemin_);
  const ino_t autre = etatDe(chemin_).st_ino;
  std::get<PriseDEcoute>(ouverte).fermer();
  EXPECT_EQ(etatDe(chemin_).st_ino, autre);
  std::get<PriseDEcoute>(ouverte).fermer();  // twice is harmless
}

TEST_F(Prise, CheminTropLong) {
  const std::string long_ = dossier_.sous(std::string(120, 'd'));
  ASSERT_EQ(::mkdir(long_.c_str(), 0700), 0);
  auto ouverte = PriseDEcoute::ouvrir(long_);
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(ouverte));
  EXPECT_EQ(std::get<ErreurDEcoute>(ouverte).cas, ErreurDEcoute::Cas::cheminTropLong);
  EXPECT_EQ(etatDe(long_ + "/finder.sock").st_mode, 0u);

  auto absent = PriseDEcoute::ouvrir(dossier_.sous("absent"));
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(absent));
  EXPECT_EQ(std::get<ErreurDEcoute>(absent).cas, ErreurDEcoute::Cas::systeme);
}

}  // namespace
}  // namespace mirune
