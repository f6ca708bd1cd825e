// The memory of file hashes: a file is hashed again exactly when it may have changed.
#include "platform/signature/memoire_des_empreintes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/signature/fichiers_du_bundle.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/fuse_de_test.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

class Memoire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::ecrireFichier(chemin_, std::string(10000, 'a'))); }

  Descripteur ouvrir() const { return Descripteur(::open(chemin_.c_str(), O_RDONLY | O_CLOEXEC)); }
  // Rewrites the file in place, the same size, one byte different; its times then say
  // so (the modification time is set to a value of its own, so that it differs whatever
  // the clock's tick).
  void changer(char octet, std::int64_t mtime) {
    const Descripteur fichier(::open(chemin_.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fichier.valide());
    ASSERT_EQ(::pwrite(fichier.get(), &octet, 1, 5000), 1);
    const timespec temps[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::futimens(fichier.get(), temps), 0);
  }

  test::DossierTemporaire dossier_;
  const std::string chemin_ = dossier_.sous("fichier");
  static std::chrono::system_clock::time_point dansUneHeure() {
    return std::chrono::system_clock::now() + 1h;
  }

  // Checks made an hour after the file was written: well past any margin. The test's files
  // are its user's: this memory takes them as the installed package's.
  MemoireDesEmpreintes memoire_{50ms, dansUneHeure, ::geteuid()};
};

TEST_F(Memoire, UnFichierInchangeNEstHacheQuUneFois) {
  const Descripteur fichier = ouvrir();
  const auto premiere = memoire_.empreinte(fichier.get(), 10000);
  ASSERT_TRUE(premiere.has_value());
  EXPECT_EQ(premiere, hacher(fichier.get(), 10000));
  const Descripteur autreOuverture = ouvrir();
  EXPECT_EQ(memoire_.empreinte(autreOuverture.get(), 10000), premiere);
  EXPECT_EQ(memoire_.hachages(), 1u);

  memoire_.oublier();
  EXPECT_EQ(memoire_.empreinte(fichier.get(), 10000), premiere);
  EXPECT_EQ(memoire_.hachages(), 2u);
}

TEST_F(Memoire, UnFichierChangeEstHacheDeNouveau) {
  const Descripteur fichier = ouvrir();
  const auto avant = memoire_.empreinte(fichier.get(), 10000);
  ASSERT_TRUE(avant.has_value());
  changer('b', 1'000'000'000);
  const auto apres = memoire_.empreinte(fichier.get(), 10000);
  EXPECT_NE(apres, avant);
  EXPECT_EQ(apres, hacher(fichier.get(), 10000));
  EXPECT_EQ(memoire_.hachages(), 2u);

  // Replaced by another file (another inode) of the same size and times.
  const std::string autre = dossier_.sous("autre");
  ASSERT_TRUE(test::ecrireFichier(autre, std::string(10000, 'a')));
  ASSERT_EQ(::rename(autre.c_str(), chemin_.c_str()), 0);
  const Descripteur remplace = ouvrir();
  EXPECT_EQ(memoire_.empreinte(remplace.get(), 10000), avant);
  EXPECT_EQ(memoire_.hachages(), 3u);
}

// A file changed within the margin before its hashing may change again within the same
// clock tick, unseen: it is hashed at every check until it has aged.
TEST_F(Memoire, UnFichierTropRecentEstHacheAChaqueFois) {
  MemoireDesEmpreintes recente(1h, nullptr, ::geteuid());
  const Descripteur fichier = ouvrir();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(recente.empreinte(fichier.get(), 10000).has_value());
  EXPECT_EQ(recente.hachages(), 3u);
}

TEST_F(Memoire, UneAutreTailleOuAutreChoseQuUnFichierNeDonneRien) {
  const Descripteur fichier = ouvrir();
  EXPECT_FALSE(memoire_.empreinte(fichier.get(), 9999).has_value());
  const Descripteur dossier(::open(dossier_.chemin().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(memoire_.empreinte(dossier.get(), 0).has_value());
  EXPECT_FALSE(memoire_.empreinte(-1, 0).has_value());
  // And a failed hash is not remembered: the right size still works.
  EXPECT_TRUE(memoire_.empreinte(fichier.get(), 10000).has_value());
}

// A file the user can write may change through a shared writable mapping without its times
// moving: whoever owns it but the package's owner, or anyone may write it, it is hashed at
// every check.
TEST_F(Memoire, UnFichierQueLUtilisateurPeutEcrireEstHacheAChaqueFois) {
  const struct {
    const char* cas;
    uid_t proprietaire;  // of the files the memory keeps
    mode_t mode;
  } cas[] = {
      {"owned by someone else than the package's owner", ::geteuid() + 1, 0644},
      {"writable by its group", ::geteuid(), 0664},
      {"writable by anyone", ::geteuid(), 0646},
  };
  for (const auto& un : cas) {
    SCOPED_TRACE(un.cas);
    ASSERT_EQ(::chmod(chemin_.c_str(), un.mode), 0);
    MemoireDesEmpreintes memoire(50ms, dansUneHeure, un.proprietaire);
    const Descripteur fichier = ouvrir();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(memoire.empreinte(fichier.get(), 10000).has_value());
    EXPECT_EQ(memoire.hachages(), 3u);
  }
}

// A FUSE file system may show the same owner, size and times over other bytes: its files
// are hashed at every check, and a change is seen.
TEST_F(Memoire, UnFichierSurFuseEstHacheAChaqueFois) {
  const std::string source = dossier_.sous("source"), autre = dossier_.sous("autre"),
                    point = dossier_.sous("point");
  for (const std::string& dossier : {source, autre, point}) {
    ASSERT_EQ(::mkdir(dossier.c_str(), 0700), 0);
  }
  ASSERT_TRUE(test::ecrireFichier(source + "/f", std::string(10000, 'a')));
  ASSERT_TRUE(test::ecrireFichier(autre + "/f", std::string(10000, 'b')));
  auto monte = test::SystemeFuseDeTest::monter(source, point, autre);
  if (const auto* manque = std::get_if<std::string>(&monte)) GTEST_SKIP() << *manque;
  // It shows its files as root's: the memory of the installed package.
  MemoireDesEmpreintes memoire(50ms, dansUneHeure);
  const std::string surFuse = point + "/f";
  const auto avant = [&] {
    const Descripteur fichier(::open(surFuse.c_str(), O_RDONLY | O_CLOEXEC));
    return memoire.empreinte(fichier.get(), 10000);
  }();
  ASSERT_TRUE(avant.has_value());
  ASSERT_TRUE(std::get<std::unique_ptr<test::SystemeFuseDeTest>>(monte)->basculer());
  const Descripteur fichier(::open(surFuse.c_str(), O_RDONLY | O_CLOEXEC));
  const auto apres = memoire.empreinte(fichier.get(), 10000);
  EXPECT_NE(apres, avant);
  EXPECT_EQ(apres, hacher(fichier.get(), 10000));
  EXPECT_EQ(memoire.hachages(), 2u);
}

}  // namespace
}  // namespace mirune
