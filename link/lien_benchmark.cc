// Benchmarks of the link's throughput: a burst of badge requests (batches of 256 paths, as
// after a new generation) through a connected link to an application that answers each line
// on the thread that reads it, against the limit: the same request and answer bytes through
// the same kind of socket, answers framed and decoded by the same reader, without the link.
//
//   mirune_lien_benchmark [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/lien.h"
#include "platform/base/descripteur.h"
#include "platform/base/verrou.h"
#include "protocol/decoupeur.h"
#include "protocol/demande.h"
#include "protocol/message.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/signature_factice.h"

namespace mirune {
namespace {

constexpr std::size_t cheminsParLot = 256;

bool toutEcrire(int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t ecrits = ::send(fd, octets.data(), octets.size(), MSG_NOSIGNAL);
    if (ecrits < 0 && errno == EINTR) continue;
    if (ecrits <= 0) return false;
    octets.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  return true;
}

// The application's side of one connection: reads request lines and, on the same thread,
// answers each with 256 "a-jour" badges, until the end of the stream.
void repondreAuxLignes(int fd) {
  std::string reponse = "{\"pastilles\":[";
  for (std::size_t i = 0; i < cheminsParLot; ++i) reponse += i == 0 ? "\"a-jour\"" : ",\"a-jour\"";
  reponse += "]}}\n";
  std::string tampon(65536, '\0'), enCours, sortie;
  while (true) {
    const ssize_t lus = ::read(fd, tampon.data(), tampon.size());
    if (lus < 0 && errno == EINTR) continue;
    if (lus <= 0) return;
    enCours.append(tampon.data(), static_cast<std::size_t>(lus));
    std::size_t debut = 0, fin = 0;
    while ((fin = enCours.find('\n', debut)) != std::string::npos) {
      const std::size_t cle = enCours.find("\"id\":", debut);
      std::uint64_t id = 0;
      if (cle != std::string::npos && cle < fin) {
        std::from_chars(enCours.data() + cle + 5, enCours.data() + fin, id);
      }
      sortie += "{\"v\":1,\"id\":" + std::to_string(id) + ",\"r\":" + reponse;
      debut = fin + 1;
    }
    enCours.erase(0, debut);
    if (!sortie.empty() && !toutEcrire(fd, sortie)) return;
    sortie.clear();
  }
}

// One burst: `lots` batches of 256 paths of 51 bytes.
std::vector<Demande> rafale(std::size_t lots) {
  std::vector<Demande> demandes;
  for (std::size_t l = 0; l < lots; ++l) {
    std::vector<std::string> chemins;
    for (std::size_t i = 0; i < cheminsParLot; ++i) {
      std::string chemin = "/Users/moi/Mirune/dossier/" + std::to_string(l * cheminsParLot + i);
      chemin.resize(51, 'x');
      chemins.push_back(std::move(chemin));
    }
    demandes.push_back(Demande::pastilles(std::move(chemins)));
  }
  return demandes;
}

// Counts answers; a waiter waits for a number of them.
class Compteur {
 public:
  void noter() {
    VerrouTenu tenu(verrou_);
    ++nombre_;
    condition_.reveillerTous();
  }
  bool attendre(std::uint64_t nombre) {
    const auto echeance = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    VerrouTenu tenu(verrou_);
    while (nombre_ < nombre) {
      if (!condition_.attendreJusqua(verrou_, echeance) && nombre_ < nombre) return false;
    }
    return true;
  }

 private:
  Verrou verrou_;
  Condition condition_;
  std::uint64_t nombre_ GUARDED_BY(verrou_) = 0;
};

// The burst through a link connected to the application above.
void BM_RafaleParLeLien(benchmark::State& etat) {
  const auto lots = static_cast<std::size_t>(etat.range(0));
  const auto demandes = rafale(lots);
  test::DossierTemporaire dossier;
  test::ServiceInstalle service(std::make_shared<test::SignatureFactice>());

  const std::string chemin = dossier.sous("finder.sock");
  Descripteur ecoute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  std::memcpy(adresse.sun_path, chemin.data(), chemin.size());
  if (::bind(ecoute.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
      ::listen(ecoute.get(), 1) != 0) {
    etat.SkipWithError("no listening socket");
    return;
  }
  std::thread application([&] {
    Descripteur connexion(::accept4(ecoute.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connexion.valide()) repondreAuxLignes(connexion.get());
  });

  auto relie = std::make_shared<Compteur>();
  Lien::Rappels rappels;
  rappels.surConnexion = [relie](bool connecte) {
    if (connecte) relie->noter();
  };
  auto lien = Lien::creer(Lien::Reglages(dossier.chemin(), "identifier \"x\""), rappels);
  lien->demarrer();
  // Until the application has answered a first line, the link sends only "etat".
  Compteur premiere;
  if (relie->attendre(1)) {
    lien->demander(Demande::etat(), [&premiere](std::optional<Reponse>) { premiere.noter(); });
  }
  if (!premiere.attendre(1) || !lien->connecte()) {
    etat.SkipWithError("no connection");
  } else {
    for (auto _ : etat) {
      Compteur reponses;
      for (const Demande& demande : demandes) {
        lien->demander(demande, [&reponses](std::optional<Reponse>) { reponses.noter(); });
      }
      if (!reponses.attendre(lots)) etat.SkipWithError("answers missing");
    }
  }
  lien->arreter();  // ends the connection: the application's thread ends
  application.join();
  etat.SetItemsProcessed(etat.iterations() * static_cast<std::int64_t>(lots * cheminsParLot));
}
BENCHMARK(BM_RafaleParLeLien)->Arg(40)->Arg(391)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: the same lines written by one thread on a socket, the same answers read, framed
// and decoded by another, with the same application at the other end.
void BM_RafaleLimiteDeLaPrise(benchmark::State& etat) {
  const auto lots = static_cast<std::size_t>(etat.range(0));
  const auto demandes = rafale(lots);
  std::vector<std::string> lignes;
  for (std::size_t i = 0; i < demandes.size(); ++i) lignes.push_back(*demandes[i].ligne(i + 1));

  int paire[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) {
    etat.SkipWithError("no socket pair");
    return;
  }
  Descripteur nous(paire[0]), eux(paire[1]);
  std::thread application([&] { repondreAuxLignes(eux.get()); });

  for (auto _ : etat) {
    std::thread ecrivain([&] {
      for (const std::string& ligne : lignes) toutEcrire(nous.get(), ligne);
    });
    Decoupeur decoupeur;
    LecteurDeMessages lecteur;
    std::string tampon(65536, '\0');
    std::size_t lues = 0;
    while (lues < lots) {
      const ssize_t n = ::read(nous.get(), tampon.data(), tampon.size());
      if (n <= 0) break;
      const auto recues =
          decoupeur.ajouter(std::string_view(tampon.data(), static_cast<std::size_t>(n)));
      if (!recues) break;
      for (const std::string& ligne : *recues) {
        if (const auto message = lecteur.lire(ligne); message && message->reponse()) ++lues;
      }
    }
    ecrivain.join();
    if (lues < lots) etat.SkipWithError("answers missing");
  }
  ::shutdown(nous.get(), SHUT_RDWR);
  application.join();
  etat.SetItemsProcessed(etat.iterations() * static_cast<std::int64_t>(lots * cheminsParLot));
}
BENCHMARK(BM_RafaleLimiteDeLaPrise)
    ->Arg(40)
    ->Arg(391)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace mirune

BENCHMARK_MAIN();
