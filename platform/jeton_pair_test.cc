/*
 * Tests lireJetonDuPair, which reads a token describing the process at the other end of a Unix
 * socket. The token's bytes are compared, by offset, with values obtained independently: the
 * pidfd's inode, the process start time from /proc, the pid, the effective uid and gid, and a zero
 * word. One test connects to a child process, checks that the token names the child, then reaps
 * the child and expects nothing.
 */
#include "platform/jeton_pair.h"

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

// memcpy reads a value at any offset, whatever the alignment of the byte buffer.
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
  // The search starts after the last ')' because the command name in field 2 may itself contain
  // spaces or parentheses. Skipping ") " lands on field 3.
  std::istringstream champs(texte.substr(texte.rfind(')') + 2));
  std::string champ;
  // Twenty reads, fields 3 to 22, leave field 22 in champ.
  for (int numero = 3; numero <= 22; ++numero) champs >> champ;
  return std::stoull(champ);
}

// Both ends are in this process, so the peer is the test itself. The pidfd must also be
// close-on-exec.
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

// A pipe, an unconnected socket and an invalid descriptor each give nothing.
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

// A listener in a child process: the token names the child while it lives, and nothing
// once it has exited and been reaped, though the connection still exists on our side.
TEST(JetonDuPair, NommeLeProcessusQuiEcouteEtRienQuandIlEstMort) {
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  const std::string nom = "mirune-jeton-" + std::to_string(::getpid());
  // adresse is zero-filled, so sun_path[0] is the zero byte that marks an abstract name. The
  // length counts that byte plus the name, with no terminator.
  std::memcpy(adresse.sun_path + 1, nom.data(), nom.size());  // abstract name: no file
  const auto longueur = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nom.size());

  Descripteur ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(ecoute.get(), reinterpret_cast<sockaddr*>(&adresse), longueur), 0);
  // signal tells the parent the child is listening. Closing fin's write end lets the child exit.
  int signal[2], fin[2];
  ASSERT_EQ(::pipe2(signal, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fin, O_CLOEXEC), 0);

  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {  // only async-signal-safe calls here
    ::close(fin[1]);
    if (::listen(ecoute.get(), 4) != 0) ::_exit(1);
    char octet = 1;
    if (::write(signal[1], &octet, 1) != 1) ::_exit(2);
    // The loop retries after an error. It returns when the read gets a byte or the end of file,
    // once the parent closes fin[1].
    while (::read(fin[0], &octet, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(signal[1]);
  ::close(fin[0]);
  // Only the child now holds the listening socket, so the token for the connection names the
  // child.
  ecoute.fermer();
  char octet = 0;
  // Connecting before the child's listen would fail, so the parent waits for its byte first.
  ASSERT_EQ(::read(signal[0], &octet, 1), 1);
  ::close(signal[0]);

  Descripteur client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&adresse), longueur), 0);
  const auto vivant = lireJetonDuPair(client.get());
  ASSERT_TRUE(vivant.has_value());
  EXPECT_EQ(lire<std::int32_t>(*vivant, 16), enfant);

  ::close(fin[1]);  // the child exits
  int statut = 0;
  // Reaping the child is what makes its process disappear. After that, the token on the still-open
  // connection must be empty.
  ASSERT_EQ(::waitpid(enfant, &statut, 0), enfant);
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
  EXPECT_FALSE(lireJetonDuPair(client.get()).has_value());
}

}  // namespace
}  // namespace mirune
