// The limit a badge pipeline is measured against: the bare work of moving its lines. One
// side writes every request line, made in advance, as the link's sending queue would; the
// application's side cuts the lines, reads each with one simdjson parse and writes a
// ready-made answer (reponses_pretes.h, as the benchmarks' fake application does); a
// reader thread cuts and reads the answers with the link's own reader (the framer and
// LecteurDeMessages). The time runs from the first write to the last answer read.
//
// Beside it, what a per-item protocol costs on the same kind of socket with the same
// application: each item asked in a line of its own and its answer read before the next
// is asked. For the benchmarks only.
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
#include "platform/base/envoi.h"
#include "protocol/decoupeur.h"
#include "protocol/demande.h"
#include "protocol/message.h"
#include "protocol/protocole.h"
#include "testsupport/reponses_pretes.h"

namespace mirune::test {

// The request lines of asking these paths, in the order given, and the badge word every
// answer gives.
struct Echanges {
  std::vector<std::string> demandes;
  std::string mot;
};

inline Echanges echangesDePastilles(const std::vector<std::string>& chemins,
                                    const std::string& mot) {
  Echanges echanges;
  echanges.mot = mot;
  std::uint64_t id = 0;
  for (auto& lot : Demande::lotsDePastilles(chemins)) {
    echanges.demandes.push_back(Demande::pastilles(std::move(lot)).ligne(++id).value_or(""));
  }
  return echanges;
}

namespace detail {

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

// The application's side: reads `nombre` requests, each with one fast parse, and answers
// each with a ready line giving `mot` for every path; false on an early end or an
// unreadable line, which the other side then learns from the end of the stream.
inline bool repondre(int fd, std::size_t nombre, const std::string& mot) {
  LecteurRapide rapide;
  const ReponsesPretes pretes(mot);
  std::string reponse;
  const bool ok = lireLignes(fd, nombre, [&](const std::string& ligne) {
    const auto entete = rapide.lire(ligne);
    if (!entete) return false;
    reponse.clear();
    pretes.ecrireDans(reponse, entete->id, entete->chemins);
    return envoyerTout(fd, reponse);
  });
  if (!ok) ::shutdown(fd, SHUT_RDWR);
  return ok;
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
  std::thread fApplication(
      [&] { applicationOk = detail::repondre(application.get(), nombre, echanges.mot); });
  std::thread fLecteur([&] {
    LecteurDeMessages lecteur;
    lecteurOk = detail::lireLignes(extension.get(), nombre, [&](const std::string& ligne) {
      return lecteur.lire(ligne).has_value();
    });
    fin = std::chrono::steady_clock::now();
  });
  bool ecrit = true;
  for (const auto& demande : echanges.demandes) {
    ecrit = ecrit && envoyerTout(extension.get(), demande);
  }
  if (!ecrit) ::shutdown(extension.get(), SHUT_RDWR);
  fApplication.join();
  fLecteur.join();
  if (!ecrit || !applicationOk || !lecteurOk) return std::nullopt;
  return std::chrono::duration<double>(fin - debut).count();
}

// Seconds for asking these paths one at a time, each in a request of its own whose answer
// is read before the next is written (on the asking thread itself, the cheapest such
// protocol can do: no reader thread to wake), with the same application as the limit;
// nothing when the socket failed.
inline std::optional<double> unParUn(const std::vector<std::string>& chemins,
                                     const std::string& mot) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  Descripteur extension(fds[0]);
  Descripteur application(fds[1]);
  bool applicationOk = false;

  const auto debut = std::chrono::steady_clock::now();
  std::thread fApplication(
      [&] { applicationOk = detail::repondre(application.get(), chemins.size(), mot); });
  LecteurDeMessages lecteur;
  Decoupeur decoupeur;
  std::vector<char> tampon(64 * 1024);
  std::uint64_t id = 0;
  bool ok = true;
  for (const std::string& chemin : chemins) {
    const auto ligne = Demande::pastilles({chemin}).ligne(++id);
    ok = ligne && envoyerTout(extension.get(), *ligne);
    bool repondue = false;
    while (ok && !repondue) {
      const ssize_t n = ::read(extension.get(), tampon.data(), tampon.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      auto lignes = decoupeur.ajouter(std::string_view(tampon.data(), static_cast<std::size_t>(n)));
      if (!lignes) ok = false;
      for (const auto& l : lignes.value_or(std::vector<std::string>{})) {
        const auto message = lecteur.lire(l);
        ok = ok && message && message->reponse() && message->reponse()->id == id;
        repondue = true;
      }
    }
    if (!ok) break;
  }
  const auto fin = std::chrono::steady_clock::now();
  if (!ok) ::shutdown(extension.get(), SHUT_RDWR);
  fApplication.join();
  if (!ok || !applicationOk) return std::nullopt;
  return std::chrono::duration<double>(fin - debut).count();
}

}  // namespace mirune::test
