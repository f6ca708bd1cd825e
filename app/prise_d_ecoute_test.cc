/*
 * Runs PriseDEcoute against the real file system. Each parameterized case runs in a folder whose
 * socket path either fits a socket address or exceeds it. The tests check the following. The
 * socket is made with mode 0600 under any umask. A dead socket is replaced, while a regular file,
 * a link or a folder of the same name is left as it was. A live listener keeps its name. Closing
 * removes only the file this object bound. Dead sockets are made by binding without listening.
 */
#include "app/prise_d_ecoute.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/client_de_test.h"
#include "platform/base/adresse_de_prise.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

// A mode of 0 stands for nothing at the path; the tests use it to see that a file was removed.
struct stat etatDe(const std::string& chemin) {
  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0) etat.st_mode = 0;
  return etat;
}

// Reads the whole file as bytes, to prove that a refused opening did not overwrite it.
std::string contenu(const std::string& chemin) {
  std::ifstream fichier(chemin, std::ios::binary);
  std::stringstream texte;
  texte << fichier.rdbuf();
  return texte.str();
}

// A socket file left behind, as by an application that died: bound, never listened on.
void laisserUnePriseMorte(const std::string& chemin) {
  // The descriptor closes when the function returns, but the bound file stays. A connect to it is
  // then refused, which ouvrir takes as an abandoned socket.
  const Descripteur fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  const auto adresse = AdresseDePrise::de(chemin);
  ASSERT_TRUE(std::holds_alternative<AdresseDePrise>(adresse));
  ASSERT_EQ(::bind(fd.get(), std::get<AdresseDePrise>(adresse).get(),
                   std::get<AdresseDePrise>(adresse).longueur()),
            0);
}

// Every case in a folder of the temporary one itself, and in one whose path is longer than
// a Linux socket address holds (a group container under a long home folder).
class Prise : public ::testing::TestWithParam<std::size_t> {
 protected:
  std::variant<PriseDEcoute, ErreurDEcoute> ouvrir() { return PriseDEcoute::ouvrir(dossier_); }
  std::string sous(std::string_view nom) const { return dossier_ + "/" + std::string(nom); }

  test::DossierTemporaire temporaire_;
  // Members are initialised in declaration order, so temporaire_ exists before dossier_ is
  // computed from it, and dossier_ exists before chemin_. A parameter of 0 uses the temporary
  // folder itself; the other values go through profond.
  const std::string dossier_ =
      GetParam() == 0 ? temporaire_.chemin() : temporaire_.profond(GetParam());
  const std::string chemin_ = sous("finder.sock");
};

INSTANTIATE_TEST_SUITE_P(CourtEtLong, Prise, ::testing::Values(0u, 120u, 230u));

TEST_P(Prise, EcouteEnMode0600QuelQueSoitLeMasque) {
  // Under a mask of 0777 a file would lose every permission bit, so getting 0600 in that case
  // shows that the mode does not come from the mask.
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
    // Closing frees the name before the next mask is tried; without it, the next opening would
    // find the name still taken.
    std::get<PriseDEcoute>(ouverte).fermer();
    EXPECT_EQ(etatDe(chemin_).st_mode, 0u);  // removed
  }
}

TEST_P(Prise, UnePriseAbandonneeEstRemplacee) {
  laisserUnePriseMorte(chemin_);
  const ino_t morte = etatDe(chemin_).st_ino;
  // A second name keeps its inode from being given to the new socket.
  ASSERT_EQ(::link(chemin_.c_str(), sous("garde").c_str()), 0);
  auto ouverte = ouvrir();
  ASSERT_TRUE(std::holds_alternative<PriseDEcoute>(ouverte));
  // A different inode shows that the dead file was unlinked and a new socket bound in its place.
  EXPECT_NE(etatDe(chemin_).st_ino, morte);
  EXPECT_TRUE(test::ClientDeTest(chemin_).valide());
}

TEST_P(Prise, CeQuiNEstPasUnePriseNEstNiSuiviNiSupprime) {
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
  const std::string ailleurs = sous("ailleurs.sock");
  laisserUnePriseMorte(ailleurs);
  ASSERT_EQ(::symlink(ailleurs.c_str(), chemin_.c_str()), 0);
  // lstat sees the link itself, not the socket behind it, so the opening stops at pasUnePrise.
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

TEST_P(Prise, UneAutreApplicationQuiEcouteGardeSaPrise) {
  auto premiere = ouvrir();
  ASSERT_TRUE(std::holds_alternative<PriseDEcoute>(premiere));
  // The first object is listening, so the probe connect succeeds and the second opening is refused
  // without touching the file.
  auto seconde = ouvrir();
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(seconde));
  EXPECT_EQ(std::get<ErreurDEcoute>(seconde).cas, ErreurDEcoute::Cas::dejaEcoutee);
  EXPECT_NE(std::get<ErreurDEcoute>(seconde).phrase().find("une autre application écoute déjà"),
            std::string::npos);
  EXPECT_TRUE(test::ClientDeTest(chemin_).valide());  // still the first one's
}

TEST_P(Prise, NeSupprimeEnPartantQueSaProprePrise) {
  auto ouverte = ouvrir();
  ASSERT_TRUE(std::holds_alternative<PriseDEcoute>(ouverte));
  // Another instance took the name meanwhile.
  ASSERT_EQ(::link(chemin_.c_str(), sous("garde").c_str()), 0);
  ASSERT_EQ(::unlink(chemin_.c_str()), 0);
  laisserUnePriseMorte(chemin_);
  const ino_t autre = etatDe(chemin_).st_ino;
  // fermer compares the device and inode recorded at bind time. The "garde" link keeps the old
  // inode allocated, so the new file's inode must differ and the file is left in place.
  std::get<PriseDEcoute>(ouverte).fermer();
  EXPECT_EQ(etatDe(chemin_).st_ino, autre);
  std::get<PriseDEcoute>(ouverte).fermer();  // twice is harmless
}

TEST(PriseDEcoute, CheminTropLongOuDossierAbsent) {
  test::DossierTemporaire dossier;
  std::string long_ = dossier.chemin();
  while (long_.size() <= 4096) long_ += "/d";
  auto ouverte = PriseDEcoute::ouvrir(long_);
  ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(ouverte));
  EXPECT_EQ(std::get<ErreurDEcoute>(ouverte).cas, ErreurDEcoute::Cas::cheminTropLong);
  EXPECT_EQ(std::get<ErreurDEcoute>(ouverte).phrase(),
            "le chemin de la prise « " + long_ + "/finder.sock » est trop long");

  // A missing folder gives systeme with ENOENT both for a short path and for one whose
  // 120-character name alone exceeds the 108-byte sun_path. The long-path route therefore reports
  // a missing folder the same way as the short one.
  for (const std::string& absent : {dossier.sous("absent"), dossier.sous(std::string(120, 'a'))}) {
    auto sans = PriseDEcoute::ouvrir(absent);
    ASSERT_TRUE(std::holds_alternative<ErreurDEcoute>(sans)) << absent;
    EXPECT_EQ(std::get<ErreurDEcoute>(sans).cas, ErreurDEcoute::Cas::systeme) << absent;
    EXPECT_EQ(std::get<ErreurDEcoute>(sans).erreur, ENOENT) << absent;
  }
}

}  // namespace
}  // namespace mirune
