// The limit a badge pipeline is measured against: the time the same request and answer
// bytes take through a Unix stream socket, with nothing else to do. One side writes every
// request line, as the link's sending queue would; the application's side reads them,
// cuts and reads each line as the fake application does, and writes a ready-made answer
// for each; a reader thread cuts and reads the answers with the link's own reader (the
// framer and LecteurDeMessages). The time runs from the first write to the last answer
// read. For the benchmarks only.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/descripteur.h"
#include "protocol/decoupeur.h"
#include "protocol/demande.h"
#include "protocol/message.h"
#include "protocol/protocole.h"
#include "testsupport/application_factice.h"

namespace mirune::test {

// The request lines and answer lines of asking these paths, in the order given, with the
// badge `mot` for every path.
struct Echanges {
  std::vector<std::string> demandes;
  std::vector<std::string> reponses;
};

inline Echanges echangesDePastilles(const std::vector<std::string>& chemins,
                                    const std::string& mot) {
  Echanges echanges;
  std::uint64_t id = 0;
  for (auto& lot : Demande::lotsDePastilles(chemins)) {
    const std::size_t taille = lot.size();
    echanges.demandes.push_back(Demande::pastilles(std::move(lot)).ligne(++id).value_or(""));
    std::string reponse = "{\"v\":1,\"id\":" + std::to_string(id) + ",\"r\":{\"pastilles\":[";
    for (std::size_t i = 0; i < taille; ++i) reponse += (i > 0 ? ",\"" : "\"") + mot + "\"";
    echanges.reponses.push_back(reponse + "]}}\n");
  }
  return echanges;
}

namespace detail {

inline bool toutEcrire(int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t n = ::write(fd, octets.data(), octets.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads lines until `nombre` were cut, calling `ligne` on each; false on an early end.
template <typename SurLigne>
bool lireLignes(int fd, std::size_t nombre, SurLigne&& ligne) {
  Decoupeur decoupeur;
  std::vector<char> tampon(64 * 1024);
  std::size_t lues = 0;
  while (lues < nombre) {
    const ssize_t n = ::read(fd, tampon.data(), tampon.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto lignes = decoupeur.ajouter(std::string_view(tampon.data(), static_cast<std::size_t>(n)));
    if (!lignes) return false;
    for (const auto& l : *lignes) {
      ++lues;
      if (!ligne(l)) return false;
    }
  }
  return true;
}

}  // namespace detail

// Seconds for these exchanges to go through, or nothing when the socket failed.
inline std::optional<double> limiteDeLaPrise(const Echanges& echanges) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  Descripteur extension(fds[0]);
  Descripteur application(fds[1]);
  const std::size_t nombre = echanges.demandes.size();
  bool applicationOk = false;
  bool lecteurOk = false;
  std::chrono::steady_clock::time_point fin;

  const auto debut = std::chrono::steady_clock::now();
  std::thread fApplication([&] {
    std::size_t k = 0;
    applicationOk = detail::lireLignes(application.get(), nombre, [&](const std::string& ligne) {
      const RequeteRecue requete = ApplicationFactice::analyser(ligne);
      return requete.lisible && detail::toutEcrire(application.get(), echanges.reponses[k++]);
    });
    // The reader learns of a failure from the end of the stream.
    if (!applicationOk) ::shutdown(application.get(), SHUT_RDWR);
  });
  std::thread fLecteur([&] {
    LecteurDeMessages lecteur;
    lecteurOk = detail::lireLignes(extension.get(), nombre, [&](const std::string& ligne) {
      return lecteur.lire(ligne).has_value();
    });
    fin = std::chrono::steady_clock::now();
  });
  bool ecrit = true;
  for (const auto& demande : echanges.demandes) {
    ecrit = ecrit && detail::toutEcrire(extension.get(), demande);
  }
  if (!ecrit) ::shutdown(extension.get(), SHUT_RDWR);
  fApplication.join();
  fLecteur.join();
  if (!ecrit || !applicationOk || !lecteurOk) return std::nullopt;
  return std::chrono::duration<double>(fin - debut).count();
}

}  // namespace mirune::test
