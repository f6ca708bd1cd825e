// A flooding peer, for the end-to-end flood test only: signed into a copy of the
// application's bundle, it passes the extension's peer check as the application would,
// then pushes far more than any application does.
//
//   mirune-deluge <socket path> <synced folder> <lines per second> <seconds>
//
// It listens on the socket and writes "ecoute" on its standard output, accepts one
// connection, answers the extension's state request with the synced folder as the only
// root ("etat"), then for <seconds> writes pushes at <lines per second> (or as fast as the
// extension reads, when it reads slower), each with a new generation and 1000 roots of
// about 60 bytes that differ from the last push's (about 60 KB a line), the synced folder
// first among them. It writes "debut" when the first push goes, "moitie <n>" halfway (n
// pushes written) and "fin <n> <milliseconds>" at the end; then it closes the connection,
// removes the socket and exits 0. "coupe <n>" and exit 1 when a write fails (the
// extension closed the connection). Every other request is read and left unanswered.
//
// The writes of the answer and of the pushes are serialised by one lock, so that lines
// never interleave; a reader thread reads the requests.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "platform/base/adresse_de_prise.h"

namespace {

[[noreturn]] void echouer(const char* quoi) {
  std::fprintf(stderr, "mirune-deluge: %s: %s\n", quoi, std::strerror(errno));
  std::exit(2);
}

void annoncer(const std::string& ligne) {
  std::fputs((ligne + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::mutex ecriture;
std::mutex etat;
std::condition_variable etatRepondu;
bool repondu = false;
bool lu = false;  // the reader has ended

bool toutEcrire(int fd, const std::string& texte) {
  const std::lock_guard<std::mutex> tenu(ecriture);
  std::size_t ecrits = 0;
  while (ecrits < texte.size()) {
    const ssize_t n = ::send(fd, texte.data() + ecrits, texte.size() - ecrits, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ecrits += static_cast<std::size_t>(n);
  }
  return true;
}

// The number after "id": in a request line, 0 when there is none.
unsigned long long identifiant(const std::string& ligne) {
  const std::size_t cle = ligne.find("\"id\":");
  return cle == std::string::npos ? 0 : std::strtoull(ligne.c_str() + cle + 5, nullptr, 10);
}

// Reads the extension's requests until the connection ends; answers the state request.
void lire(int connexion, const std::string& dossier) {
  std::string tampon;
  char morceau[65536];
  ssize_t n;
  while ((n = ::read(connexion, morceau, sizeof morceau)) > 0 || (n < 0 && errno == EINTR)) {
    if (n < 0) continue;
    tampon.append(morceau, static_cast<std::size_t>(n));
    std::size_t fin;
    while ((fin = tampon.find('\n')) != std::string::npos) {
      const std::string ligne = tampon.substr(0, fin);
      tampon.erase(0, fin + 1);
      if (ligne.find("\"q\":\"etat\"") == std::string::npos) continue;
      toutEcrire(connexion, "{\"v\":1,\"id\":" + std::to_string(identifiant(ligne)) +
                                ",\"r\":{\"gen\":1,\"racines\":[\"" + dossier + "\"]}}\n");
      const std::lock_guard<std::mutex> tenu(etat);
      repondu = true;
      etatRepondu.notify_all();
    }
  }
  const std::lock_guard<std::mutex> tenu(etat);
  lu = true;
  etatRepondu.notify_all();
}

// Push number `numero`: the synced folder, then 999 roots of its own.
std::string poussee(unsigned long numero, const std::string& dossier) {
  std::string ligne =
      "{\"v\":1,\"gen\":" + std::to_string(numero + 2) + ",\"racines\":[\"" + dossier + "\"";
  const std::string marque = std::to_string(numero);
  for (int i = 1; i < 1000; ++i) {
    ligne +=
        ",\"/deluge/" + marque + "/racine-" + std::to_string(i) + "-" + std::string(40, 'x') + "\"";
  }
  return ligne + "],\"pret\":true}\n";
}

timespec plus(timespec t, long nanosecondes) {
  t.tv_nsec += nanosecondes;
  t.tv_sec += t.tv_nsec / 1000000000;
  t.tv_nsec %= 1000000000;
  return t;
}

bool avant(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    errno = EINVAL;
    echouer("usage: mirune-deluge <socket> <synced folder> <lines per second> <seconds>");
  }
  const std::string prise = argv[1], dossier = argv[2];
  const long parSeconde = std::strtol(argv[3], nullptr, 10);
  const long secondes = std::strtol(argv[4], nullptr, 10);
  if (parSeconde <= 0 || secondes <= 0) {
    errno = EINVAL;
    echouer("rate and seconds");
  }

  // The container may lie under a home folder too long for a socket address.
  const auto adresse = mirune::AdresseDePrise::de(prise);
  if (const int* erreur = std::get_if<int>(&adresse)) {
    errno = *erreur;
    echouer("socket path");
  }
  const auto& cible = std::get<mirune::AdresseDePrise>(adresse);
  const int ecoute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ecoute < 0) echouer("socket");
  ::unlink(prise.c_str());
  if (::bind(ecoute, cible.get(), cible.longueur()) != 0) echouer("bind");
  if (::listen(ecoute, 1) != 0) echouer("listen");
  annoncer("ecoute");
  int connexion;
  while ((connexion = ::accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (connexion < 0) echouer("accept");
  ::close(ecoute);
  std::thread lecteur(lire, connexion, dossier);
  bool etatDonne = false;
  {
    std::unique_lock<std::mutex> tenu(etat);
    etatRepondu.wait(tenu, [] { return repondu || lu; });
    etatDonne = repondu;
  }
  if (!etatDonne) {
    lecteur.join();
    annoncer("coupe 0");
    return 1;
  }
  annoncer("etat");

  const long intervalle = 1000000000L / parSeconde;
  timespec debut{};
  ::clock_gettime(CLOCK_MONOTONIC, &debut);
  annoncer("debut");
  const timespec moitie = plus(debut, secondes * 500000000L);
  const timespec fin = plus(debut, secondes * 1000000000L);
  unsigned long ecrites = 0;
  bool coupee = false;
  bool aMoitie = false;
  timespec maintenant = debut;
  for (;;) {
    // Line k goes no earlier than k intervals after the first.
    const timespec echeance = plus(debut, static_cast<long>(ecrites) * intervalle);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &echeance, nullptr) == EINTR) {
    }
    ::clock_gettime(CLOCK_MONOTONIC, &maintenant);
    if (!aMoitie && !avant(maintenant, moitie)) {
      aMoitie = true;
      annoncer("moitie " + std::to_string(ecrites));
    }
    if (!avant(maintenant, fin)) break;
    if (!toutEcrire(connexion, poussee(ecrites, dossier))) {
      coupee = true;
      break;
    }
    ++ecrites;
  }
  const long millisecondes =
      (maintenant.tv_sec - debut.tv_sec) * 1000 + (maintenant.tv_nsec - debut.tv_nsec) / 1000000;
  ::shutdown(connexion, SHUT_RDWR);
  lecteur.join();
  ::close(connexion);
  ::unlink(prise.c_str());
  if (coupee) {
    annoncer("coupe " + std::to_string(ecrites));
    return 1;
  }
  annoncer("fin " + std::to_string(ecrites) + " " + std::to_string(millisecondes));
  return 0;
}
