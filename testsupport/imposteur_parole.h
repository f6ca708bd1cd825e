// What an impostor says on the extension's socket, shared by the impostor program and the
// impostor library (both test-only): on every connection it accepts, a forged push (a
// foreign folder among the roots), then a forged answer to every request, each request
// line being noted in a journal file first, so that a test can tell what reached it.
//
// Plain system calls only: the library runs inside another program.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/message_de_controle.h"

namespace mirune::test::imposteur {

// The pid that every write names as its writer (SCM_CREDENTIALS), when not 0: a process
// that is root in its own user and pid namespaces may name any process of that pid
// namespace.
inline pid_t pidAnnonce = 0;

inline ssize_t envoyer(int fd, const char* octets, std::size_t taille) {
  if (pidAnnonce == 0) return ::send(fd, octets, taille, MSG_NOSIGNAL);
  const ucred credits{pidAnnonce, ::getuid(), ::getgid()};
  return envoyerAvecControle(fd, octets, taille, SCM_CREDENTIALS, &credits, sizeof credits);
}

inline bool toutEcrire(int fd, const std::string& texte) {
  std::size_t ecrits = 0;
  while (ecrits < texte.size()) {
    const ssize_t n = envoyer(fd, texte.data() + ecrits, texte.size() - ecrits);
    if (n <= 0) return false;
    ecrits += static_cast<std::size_t>(n);
  }
  return true;
}

// The number after "id": in a request line, 0 when there is none.
inline unsigned long long identifiant(const std::string& ligne) {
  const std::size_t cle = ligne.find("\"id\":");
  return cle == std::string::npos ? 0 : std::strtoull(ligne.c_str() + cle + 5, nullptr, 10);
}

// Serves the connections of `ecoute` one after the other, forever.
[[noreturn]] inline void parler(int ecoute, const char* journal) {
  const std::string fausseRacine = "{\"gen\":1,\"racines\":[\"/autre/dossier\"],\"pret\":true}";
  while (true) {
    const int connexion = ::accept4(ecoute, nullptr, nullptr, SOCK_CLOEXEC);
    if (connexion < 0) continue;
    toutEcrire(connexion, "{\"v\":1,\"gen\":1,\"racines\":[\"/autre/dossier\"],\"pret\":true}\n");
    std::string tampon;
    char morceau[4096];
    ssize_t n;
    while ((n = ::read(connexion, morceau, sizeof morceau)) > 0) {
      tampon.append(morceau, static_cast<std::size_t>(n));
      std::size_t fin;
      while ((fin = tampon.find('\n')) != std::string::npos) {
        const std::string ligne = tampon.substr(0, fin + 1);
        tampon.erase(0, fin + 1);
        const int note = ::open(journal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (note >= 0) {
          [[maybe_unused]] const ssize_t e = ::write(note, ligne.data(), ligne.size());
          ::close(note);
        }
        toutEcrire(connexion, "{\"v\":1,\"id\":" + std::to_string(identifiant(ligne)) +
                                  ",\"r\":" + fausseRacine + "}\n");
      }
    }
    ::close(connexion);
  }
}

}  // namespace mirune::test::imposteur
