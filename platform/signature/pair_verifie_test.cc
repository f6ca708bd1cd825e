// Reading a connection as the checked process's words: bytes of another writer, bytes
// queued before the check, a writer that has gone, descriptors passed along, and both
// ways of naming the peer (the socket's pidfd, or pidfd_open of its pid).
#include "platform/signature/pair_verifie.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "platform/signature/jeton_pair.h"
#include "testsupport/message_de_controle.h"

namespace mirune {
namespace {

using Cas = PairVerifie::Lecture::Cas;

int descripteursOuverts() {
  DIR* flux = ::opendir("/proc/self/fd");
  int nombre = 0;
  while (const dirent* entree = ::readdir(flux)) nombre += entree->d_name[0] != '.';
  ::closedir(flux);
  return nombre - 1;
}

// Runs `faire` in a child process and waits for it.
template <typename Faire>
void dansUnEnfant(Faire faire) {
  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    faire();
    ::_exit(0);
  }
  int etat = 0;
  ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
}

bool ecrire(int fd, std::string_view texte) {
  return ::send(fd, texte.data(), texte.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(texte.size());
}

// A connected pair whose reading end asked for its writers first; this process is the
// peer that its token names.
class LectureDuPair : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    simulerUnNoyauSansPidfdDuPair(GetParam());
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    lecture_ = Descripteur(fds[0]);
    ecriture_ = Descripteur(fds[1]);
    ASSERT_TRUE(demanderLesAuteurs(lecture_.get()));
    const auto jeton = lireJetonDuPair(lecture_.get());
    ASSERT_TRUE(jeton.has_value());
    pair_ = PairVerifie::depuisJeton(*jeton);
    ASSERT_TRUE(pair_.has_value());
    EXPECT_EQ(pair_->pid(), ::getpid());
  }
  void TearDown() override { simulerUnNoyauSansPidfdDuPair(false); }

  PairVerifie::Lecture lire() { return pair_->lire(lecture_.get(), tampon_, sizeof tampon_); }

  Descripteur lecture_, ecriture_;
  std::optional<PairVerifie> pair_;
  char tampon_[256];
};

TEST_P(LectureDuPair, LesOctetsDuProcessusVerifieSontLus) {
  ASSERT_TRUE(ecrire(ecriture_.get(), "{\"v\":1}\n"));
  const auto lecture = lire();
  ASSERT_EQ(lecture.cas, Cas::octets);
  EXPECT_EQ(std::string(tampon_, lecture.taille), "{\"v\":1}\n");
  ecriture_.fermer();
  EXPECT_EQ(lire().cas, Cas::fin);
}

// Another process holding the same connection (a child forked with it) is not the peer,
// whatever it writes, even after the checked process's own bytes: one read never joins them.
TEST_P(LectureDuPair, UnAutreEcrivainEstEtranger) {
  ASSERT_TRUE(ecrire(ecriture_.get(), "a"));
  dansUnEnfant([&] { ecrire(ecriture_.get(), "b\n"); });
  const auto premiere = lire();
  ASSERT_EQ(premiere.cas, Cas::octets);
  EXPECT_EQ(std::string(tampon_, premiere.taille), "a");
  EXPECT_EQ(lire().cas, Cas::etranger);
}

// What waits when the check ends is dropped unread, the checked process's own bytes
// included; what comes after is read.
TEST_P(LectureDuPair, LeDejaRecuEstEcarte) {
  ASSERT_TRUE(ecrire(ecriture_.get(), "{\"gen\":1,\"racines\":[\"/autre\"]}\n{\"id\":1}\n"));
  ASSERT_TRUE(pair_->ecarterLeDejaRecu(lecture_.get()));
  ASSERT_TRUE(ecrire(ecriture_.get(), "apres\n"));
  const auto lecture = lire();
  ASSERT_EQ(lecture.cas, Cas::octets);
  EXPECT_EQ(std::string(tampon_, lecture.taille), "apres\n");
  EXPECT_TRUE(pair_->ecarterLeDejaRecu(lecture_.get())) << "nothing queued";
}

TEST_P(LectureDuPair, UnDejaRecuDUnAutreEcrivainRefuse) {
  dansUnEnfant([&] { ecrire(ecriture_.get(), "{\"gen\":1}\n"); });
  EXPECT_FALSE(pair_->ecarterLeDejaRecu(lecture_.get()));
}

// Descriptors passed with the bytes are closed at once, never left to this process.
TEST_P(LectureDuPair, LesDescripteursPassesSontFermes) {
  const int avant = descripteursOuverts();
  const int passes[2] = {ecriture_.get(), lecture_.get()};
  const char octet = 'x';
  ASSERT_EQ(
      test::envoyerAvecControle(ecriture_.get(), &octet, 1, SCM_RIGHTS, passes, sizeof passes), 1);
  EXPECT_EQ(lire().cas, Cas::octets);
  EXPECT_EQ(descripteursOuverts(), avant);
}

INSTANTIATE_TEST_SUITE_P(PidfdDuPair, LectureDuPair, ::testing::Values(false, true),
                         [](const auto& parametre) {
                           return parametre.param ? "sansSoPeerPidfd" : "avecSoPeerPidfd";
                         });

// Bytes that came before the reading end asked for its writers name nobody: refused.
TEST(LectureDuPairSansAuteurs, DesOctetsSansEcrivainSontEtrangers) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Descripteur lecture(fds[0]), ecriture(fds[1]);
  ASSERT_TRUE(ecrire(ecriture.get(), "tot\n"));
  ASSERT_TRUE(demanderLesAuteurs(lecture.get()));
  const auto jeton = lireJetonDuPair(lecture.get());
  ASSERT_TRUE(jeton.has_value());
  const auto pair = PairVerifie::depuisJeton(*jeton);
  ASSERT_TRUE(pair.has_value());
  char tampon[16];
  EXPECT_EQ(pair->lire(lecture.get(), tampon, sizeof tampon).cas, Cas::etranger);
}

// The checked process wrote, then exited: its pid may since name another process, so what
// it wrote is not read, and the connection ends as at the end of the stream.
TEST(LectureDuPairDisparu, LesOctetsDUnPairMortNeSontPasLus) {
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  const std::string nom = "mirune-pair-verifie-" + std::to_string(::getpid());
  std::memcpy(adresse.sun_path + 1, nom.data(), nom.size());  // abstract: no file
  const auto longueur = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nom.size());
  Descripteur ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(ecoute.get(), reinterpret_cast<sockaddr*>(&adresse), longueur), 0);
  ASSERT_EQ(::listen(ecoute.get(), 1), 0);
  int tube[2];
  ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
  Descripteur signal(tube[0]), feu(tube[1]);

  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    feu.fermer();
    const int prise = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(prise, reinterpret_cast<sockaddr*>(&adresse), longueur) != 0) ::_exit(1);
    char octet;
    if (::read(signal.get(), &octet, 1) != 1) ::_exit(1);  // the check is done
    ecrire(prise, "adieu\n");
    ::_exit(0);
  }
  signal.fermer();
  Descripteur connexion(::accept4(ecoute.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(connexion.valide());
  ASSERT_TRUE(demanderLesAuteurs(connexion.get()));
  const auto jeton = lireJetonDuPair(connexion.get());
  ASSERT_TRUE(jeton.has_value());
  const auto pair = PairVerifie::depuisJeton(*jeton);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->pid(), enfant);
  ASSERT_EQ(::write(feu.get(), "v", 1), 1);
  int etat = 0;
  ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
  char tampon[16];
  EXPECT_EQ(pair->lire(connexion.get(), tampon, sizeof tampon).cas, Cas::fin);
}

// The environment of a whole run, or a test's own switch, takes the path of kernels
// without SO_PEERPIDFD; the token then still names the peer.
TEST(PidfdDuPair, UnInterrupteurPourLesTests) {
  const bool parLEnvironnement = !pidfdDuPairDisponible();
  simulerUnNoyauSansPidfdDuPair(true);
  EXPECT_FALSE(pidfdDuPairDisponible());
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Descripteur a(fds[0]), b(fds[1]);
  const auto jeton = lireJetonDuPair(a.get());
  ASSERT_TRUE(jeton.has_value());
  EXPECT_TRUE(PairVerifie::depuisJeton(*jeton).has_value());
  simulerUnNoyauSansPidfdDuPair(false);
  EXPECT_EQ(pidfdDuPairDisponible(), !parLEnvironnement);
}

}  // namespace
}  // namespace mirune
