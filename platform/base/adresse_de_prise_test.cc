/*
 * Tests that AdresseDePrise keeps short paths and rewrites long ones through their folder. It
 * checks that both kinds still bind and connect to the same socket file, and that each failure
 * returns its own errno.
 */
#include "platform/base/adresse_de_prise.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

bool estUnePrise(const std::string& chemin) {
  struct stat etat {};
  // lstat, not stat, so that a link to a socket does not count: the file at the path must be the
  // socket itself.
  return ::lstat(chemin.c_str(), &etat) == 0 && S_ISSOCK(etat.st_mode);
}

// Binds and listens at `chemin`, then connects to it through a second address: both sides
// name the same file, whatever the path's length.
void lierPuisJoindre(const std::string& chemin) {
  const auto ecoute = AdresseDePrise::de(chemin);
  ASSERT_TRUE(std::holds_alternative<AdresseDePrise>(ecoute)) << chemin;
  const Descripteur serveur(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto& adresse = std::get<AdresseDePrise>(ecoute);
  ASSERT_EQ(::bind(serveur.get(), adresse.get(), adresse.longueur()), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(serveur.get(), 1), 0);
  // Checks that the socket file landed at the path as given, not only under the /proc name.
  EXPECT_TRUE(estUnePrise(chemin)) << chemin;

  // For a long path, this second call opens a second folder descriptor, so the client's short name
  // differs from the server's yet reaches the same file.
  const auto jointe = AdresseDePrise::de(chemin);
  ASSERT_TRUE(std::holds_alternative<AdresseDePrise>(jointe));
  const Descripteur client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(client.get(), std::get<AdresseDePrise>(jointe).get(),
                      std::get<AdresseDePrise>(jointe).longueur()),
            0)
      << std::strerror(errno);
}

TEST(AdresseDePrise, UnCheminCourtEstGardeTelQuel) {
  test::DossierTemporaire dossier;
  const std::string chemin = dossier.sous("finder.sock");
  const auto adresse = AdresseDePrise::de(chemin);
  ASSERT_TRUE(std::holds_alternative<AdresseDePrise>(adresse));
  EXPECT_EQ(std::get<AdresseDePrise>(adresse).nom(), chemin);
  EXPECT_EQ(std::get<AdresseDePrise>(adresse).get()->sa_family, AF_UNIX);
  lierPuisJoindre(chemin);
}

// From 108 bytes on, the path no longer fits with its terminator: its folder's short name
// is used, and the socket file still lands at the long path.
TEST(AdresseDePrise, UnCheminLongPasseParSonDossier) {
  test::DossierTemporaire dossier;
  // 107 is the last length kept as it is, 108 the first one rewritten, and 140 and 240 go well
  // past the limit.
  for (const std::size_t longueur : {107u, 108u, 140u, 240u}) {
    const std::string nom = "finder.sock";
    // The folder takes the total less the file name and its slash: for 140 that is 140 - 11 - 1 =
    // 128 bytes.
    const std::string dans = dossier.profond(longueur - nom.size() - 1);
    const std::string chemin = dans + "/" + nom;
    ASSERT_EQ(chemin.size(), longueur);
    const auto adresse = AdresseDePrise::de(chemin);
    ASSERT_TRUE(std::holds_alternative<AdresseDePrise>(adresse)) << longueur;
    const std::string_view court = std::get<AdresseDePrise>(adresse).nom();
    if (longueur <= 107) {
      EXPECT_EQ(court, chemin);
    } else {
      EXPECT_TRUE(court.starts_with("/proc/self/fd/")) << court;
      EXPECT_TRUE(court.ends_with("/finder.sock")) << court;
    }
    lierPuisJoindre(chemin);
  }
}

TEST(AdresseDePrise, LesEchecsDonnentLeurNumero) {
  test::DossierTemporaire dossier;
  // A regular file, used below as if it were a folder, to get ENOTDIR.
  ASSERT_TRUE(test::ecrireFichier(dossier.sous("fichier"), "pas un dossier"));
  const std::string long_ = std::string(120, 'l');
  struct Cas {
    std::string chemin;
    int erreur;
  };
  // Each case takes a different exit of de(): the three EINVAL checks, a missing folder (ENOENT),
  // a file used as a folder (ENOTDIR), and a 120-byte name that is too long even after the short
  // prefix.
  const Cas cas[] = {
      {"", EINVAL},
      {std::string("/tmp/a\0b", 8), EINVAL},
      {dossier.sous("dossier/"), EINVAL},
      {dossier.sous(long_ + "/finder.sock"), ENOENT},
      {dossier.sous("fichier/" + long_), ENOTDIR},
      {dossier.sous(long_), ENAMETOOLONG},  // a name that alone is too long
  };
  for (const Cas& c : cas) {
    const auto adresse = AdresseDePrise::de(c.chemin);
    ASSERT_TRUE(std::holds_alternative<int>(adresse)) << c.chemin;
    EXPECT_EQ(std::get<int>(adresse), c.erreur) << c.chemin;
  }
}

}  // namespace
}  // namespace mirune
