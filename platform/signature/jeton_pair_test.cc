#include "platform/signature/jeton_pair.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace mirune {
namespace {

template <typename Valeur>
Valeur lire(const JetonDAudit& jeton, std::size_t position) {
  Valeur valeur{};
  std::memcpy(&valeur, jeton.octets.data() + position, sizeof valeur);
  return valeur;
}

// Field 22 of /proc/self/stat, read independently of the code under test.
std::uint64_t monHeureDeDepart() {
  std::ifstream flux("/proc/self/stat");
  std::string texte((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
  std::istringstream champs(texte.substr(texte.rfind(')') + 2));
  std::string champ;
  for (int numero = 3; numero <= 22; ++numero) champs >> champ;
  return std::stoull(champ);
}

TEST(JetonDuPair, DecritLeProcessusALAutreBoutDUnePaireDePrises) {
  int paire[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire), 0);
  Descripteur a(paire[0]), b(paire[1]);

  const auto jeton = lireJetonDuPair(a.get());
  ASSERT_TRUE(jeton.has_value());
  ASSERT_TRUE(jeton->pidfd.valide());
  EXPECT_TRUE(::fcntl(jeton->pidfd.get(), F_GETFD) & FD_CLOEXEC);

  struct stat etat {};
  ASSERT_EQ(::fstat(jeton->pidfd.get(), &etat), 0);
  EXPECT_EQ(lire<std::uint64_t>(*jeton, 0), static_cast<std::uint64_t>(etat.st_ino));
  EXPECT_EQ(lire<std::uint64_t>(*jeton, 8), monHeureDeDepart());
  EXPECT_EQ(lire<std::int32_t>(*jeton, 16), ::getpid());
  EXPECT_EQ(lire<std::uint32_t>(*jeton, 20), ::geteuid());
  EXPECT_EQ(lire<std::uint32_t>(*jeton, 24), ::getegid());
  EXPECT_EQ(lire<std::uint32_t>(*jeton, 28), 0u);
}

TEST(JetonDuPair, RienPourCeQuiNEstPasUnePriseConnectee) {
  int tube[2];
  ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
  Descripteur lecture(tube[0]), ecriture(tube[1]);
  EXPECT_FALSE(lireJetonDuPair(lecture.get()).has_value());

  Descripteur seule(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(seule.valide());
  EXPECT_FALSE(lireJetonDuPair(seule.get()).has_value());

  EXPECT_FALSE(lireJetonDuPair(-1).has_value());
}

// A listener in a child process, which may change user once it listens; the connection
// comes from this process.
class Ecouteur {
 public:
  explicit Ecouteur(bool devenirPersonne) {
    adresse_.sun_family = AF_UNIX;
    const std::string nom = "mirune-jeton-" + std::to_string(::getpid());
    std::memcpy(adresse_.sun_path + 1, nom.data(), nom.size());  // abstract name: no file
    longueur_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nom.size());

    Descripteur ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(ecoute.get(), reinterpret_cast<sockaddr*>(&adresse_), longueur_), 0);
    int signal[2], fin[2];
    EXPECT_EQ(::pipe2(signal, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(fin, O_CLOEXEC), 0);
    enfant_ = ::fork();
    if (enfant_ == 0) {  // only async-signal-safe calls here
      ::close(fin[1]);
      if (::listen(ecoute.get(), 4) != 0) ::_exit(1);
      if (devenirPersonne && ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
      char octet = 1;
      if (::write(signal[1], &octet, 1) != 1) ::_exit(2);
      while (::read(fin[0], &octet, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(signal[1]);
    ::close(fin[0]);
    fin_ = Descripteur(fin[1]);
    char octet = 0;
    pret_ = ::read(signal[0], &octet, 1) == 1;
    ::close(signal[0]);
  }
  ~Ecouteur() {
    if (enfant_ > 0) terminer();
  }

  bool pret() const { return enfant_ > 0 && pret_; }
  pid_t pid() const { return enfant_; }
  Descripteur connecter() const {
    Descripteur client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&adresse_), longueur_), 0);
    return client;
  }
  // Lets the child exit and reaps it; true when it exited normally.
  bool terminer() {
    fin_.fermer();
    int statut = 0;
    const bool repris = ::waitpid(enfant_, &statut, 0) == enfant_;
    enfant_ = -1;
    return repris && WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
  }

 private:
  sockaddr_un adresse_{};
  socklen_t longueur_ = 0;
  pid_t enfant_ = -1;
  bool pret_ = false;
  Descripteur fin_;
};

// The token names the child while it lives, and nothing once it has exited and been
// reaped, though the connection still exists on our side.
TEST(JetonDuPair, NommeLeProcessusQuiEcouteEtRienQuandIlEstMort) {
  Ecouteur ecouteur(false);
  ASSERT_TRUE(ecouteur.pret());
  const Descripteur client = ecouteur.connecter();
  const auto vivant = lireJetonDuPair(client.get());
  ASSERT_TRUE(vivant.has_value());
  EXPECT_EQ(lire<std::int32_t>(*vivant, 16), ecouteur.pid());

  EXPECT_TRUE(ecouteur.terminer());
  EXPECT_FALSE(lireJetonDuPair(client.get()).has_value());
}

// SO_PEERCRED keeps the uid the listener had at listen(); a listener that has become
// another user since then has no token.
TEST(JetonDuPair, RienPourUnEcouteurDevenuUnAutreUtilisateur) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "changing user needs root: run it as root (sudo scripts/tests.sh)";
  Ecouteur ecouteur(true);
  ASSERT_TRUE(ecouteur.pret());
  const Descripteur client = ecouteur.connecter();
  EXPECT_FALSE(lireJetonDuPair(client.get()).has_value());
  EXPECT_TRUE(ecouteur.terminer());
}

}  // namespace
}  // namespace mirune
