/*
 * Checks the writer over a Unix socket pair. Lines from concurrent senders must arrive whole and
 * in each sender's order. A peer that stops reading must break the channel without blocking
 * envoyer. terminer must return despite a stalled peer, and writing to a closed peer must not
 * raise SIGPIPE.
 */
#include "platform/hote/ecrivain_du_canal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/descripteur.h"
#include "platform/hote/canal_hote.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

// Descripteur owns both ends. lecteur stays with the test and ecrivain goes to the writer.
struct Paire {
  Descripteur lecteur;
  Descripteur ecrivain;
  Paire() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    lecteur = Descripteur(fds[0]);
    ecrivain = Descripteur(fds[1]);
  }
};

// Every line until the end of the stream.
std::vector<std::string> toutLire(int fd) {
  // Reads until recv returns 0 or fails. The splitter joins lines across chunks, since a recv may
  // stop mid-line.
  DecoupeurDeLignes decoupeur;
  std::vector<std::string> lignes;
  char octets[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, octets, sizeof octets, 0);
    if (n <= 0) return lignes;
    decoupeur.ajouter(std::string_view(octets, static_cast<std::size_t>(n)));
    while (auto ligne = decoupeur.suivante()) lignes.push_back(ligne->texte);
  }
}

// 4 threads each send 2000 lines of about 107 bytes, some 856 KB in all. That is well under the 64
// MiB default, so the channel must not break.
TEST(EcrivainDuCanal, LesLignesArriventEntieresEtDansLOrdreDeChaqueFil) {
  Paire paire;
  constexpr int fils = 4;
  constexpr int parFil = 2000;
  std::vector<std::string> lues;
  std::thread lecteur([&] { lues = toutLire(paire.lecteur.get()); });
  {
    EcrivainDuCanal ecrivain(paire.ecrivain.get());
    std::vector<std::thread> ecrivains;
    for (int f = 0; f < fils; ++f) {
      ecrivains.emplace_back([&ecrivain, f] {
        for (int i = 0; i < parFil; ++i) {
          ecrivain.envoyer(std::to_string(f) + ":" + std::to_string(i) + ":" +
                           std::string(100, 'x'));
        }
      });
    }
    for (auto& t : ecrivains) t.join();
    ecrivain.terminer(10s);
    EXPECT_FALSE(ecrivain.rompu());
  }
  // terminer only shuts the socket when lines remain, so closing this end is what gives the reader
  // its end of stream.
  paire.ecrivain.fermer();
  lecteur.join();
  ASSERT_EQ(lues.size(), static_cast<std::size_t>(fils * parFil));
  std::vector<int> suivant(fils, 0);
  for (const std::string& ligne : lues) {
    // A single character holds the thread number, since there are fewer than 10 threads.
    const auto f = static_cast<std::size_t>(std::stoi(ligne.substr(0, 1)));
    EXPECT_EQ(ligne,
              std::to_string(f) + ":" + std::to_string(suivant[f]++) + ":" + std::string(100, 'x'));
  }
}

TEST(EcrivainDuCanal, UnPairQuiNeLitPlusRompLeCanalSansBloquer) {
  Paire paire;
  // Each 4096-byte line takes 4097 bytes with its line feed, so 63 lines (258111 bytes) fit within
  // 262144. Once the socket buffers are full, the 64th waiting line breaks the channel.
  EcrivainDuCanal ecrivain(paire.ecrivain.get(), 256 * 1024);
  const std::string ligne(4096, 'y');
  // Far more than the socket buffers and the queue hold: envoyer never waits, and the
  // channel ends up broken.
  for (int i = 0; i < 4096 && !ecrivain.rompu(); ++i) ecrivain.envoyer(ligne);
  EXPECT_TRUE(ecrivain.rompu());
  // The reader of the same socket sees its end once it has read what had gone out.
  pollfd p{paire.ecrivain.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char octet;
  EXPECT_EQ(::recv(paire.ecrivain.get(), &octet, 1, 0), 0);
  const auto debut = std::chrono::steady_clock::now();
  ecrivain.terminer(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
}

TEST(EcrivainDuCanal, TerminerNAttendPasUnPairQuiNeLitPas) {
  Paire paire;
  EcrivainDuCanal ecrivain(paire.ecrivain.get());
  // Enough to fill the socket's buffers so that the thread blocks in a write.
  const std::string ligne(64 * 1024, 'z');
  // 64 lines of 64 KiB make 4 MiB. That is under the default limit, so the channel does not break,
  // but it is more than the socket buffers hold, so the worker blocks in a write.
  for (int i = 0; i < 64; ++i) ecrivain.envoyer(ligne);
  const auto debut = std::chrono::steady_clock::now();
  // Only the SHUT_WR after the 200 ms wait can end the blocked write.
  ecrivain.terminer(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
  // fin_ is set, so envoyer returns before queueing.
  ecrivain.envoyer("après");  // dropped, harmlessly
}

TEST(EcrivainDuCanal, UnPairPartiNeDonnePasDeSigpipe) {
  Paire paire;
  paire.lecteur.fermer();
  EcrivainDuCanal ecrivain(paire.ecrivain.get());
  ecrivain.envoyer("personne");
  // terminer joins the worker, so the failed write and rompre are done before rompu is read.
  ecrivain.terminer(10s);
  EXPECT_TRUE(ecrivain.rompu());
}

}  // namespace
}  // namespace mirune
