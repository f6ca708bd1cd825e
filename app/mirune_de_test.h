// Mirune: one run of the application's program as a child process, for the tests of the
// application: its standard output read line by line with a deadline, its standard error,
// its exit status. Killed and reaped when the object goes, unless it was reaped before.
// Owned by one test thread. MIRUNE_EXECUTABLE names the built program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/descripteur.h"
#include "platform/base/processus.h"

namespace mirune::test {

using namespace std::chrono_literals;

// One run of the program, with its standard output and error read through pipes.
class Mirune {
 public:
  // Runs `executable` (the built program by default) with these arguments, and with
  // `environnement` ("NAME=value" entries) added to the test's own environment.
  explicit Mirune(const std::vector<std::string>& arguments,
                  const std::string& executable = MIRUNE_EXECUTABLE,
                  const std::vector<std::string>& environnement = {}) {
    int sortie[2];
    int erreur[2];
    if (::pipe2(sortie, O_CLOEXEC) != 0 || ::pipe2(erreur, O_CLOEXEC) != 0) return;
    sortie_ = Descripteur(sortie[0]);
    erreur_ = Descripteur(erreur[0]);
    const Descripteur sortieDuFils(sortie[1]);
    const Descripteur erreurDuFils(erreur[1]);
    std::vector<std::string> tous{executable};
    tous.insert(tous.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = environnement;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      variables.emplace_back(*variable);
    }
    auto lance = Processus::lancer({.programme = executable,
                                    .arguments = std::move(tous),
                                    .environnement = std::move(variables),
                                    .redirections = {{STDOUT_FILENO, sortieDuFils.get()},
                                                     {STDERR_FILENO, erreurDuFils.get()}}});
    if (auto* processus = std::get_if<std::unique_ptr<Processus>>(&lance)) {
      processus_ = std::move(*processus);
    }
  }

  pid_t pid() const { return processus_ ? processus_->pid() : -1; }

  // The next line of standard output, or nothing at the deadline or its end.
  std::optional<std::string> ligne(std::chrono::milliseconds attente = 20s) {
    return lire(sortie_, tamponSortie_, attente);
  }
  // The next line of standard error, or nothing at the deadline or its end.
  std::optional<std::string> ligneDErreur(std::chrono::milliseconds attente = 20s) {
    return lire(erreur_, tamponErreur_, attente);
  }
  // All of standard error, once the program has closed it.
  std::string erreurs() {
    std::string tout;
    while (std::optional<std::string> ligne = lire(erreur_, tamponErreur_, 20s))
      tout += *ligne + "\n";
    return tout;
  }
  // Waits for the program's end; its exit status, or -1 when it did not exit normally.
  int attendreFin() {
    if (!processus_) return -1;
    const int etat = processus_->attendreEtRecolter();
    return WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
  }

 private:
  static std::optional<std::string> lire(const Descripteur& fd, std::string& tampon,
                                         std::chrono::milliseconds attente) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    for (;;) {
      const auto fin = tampon.find('\n');
      if (fin != std::string::npos) {
        std::string ligne = tampon.substr(0, fin);
        tampon.erase(0, fin + 1);
        return ligne;
      }
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
          echeance - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return std::nullopt;
      pollfd attente1{fd.get(), POLLIN, 0};
      if (::poll(&attente1, 1, static_cast<int>(reste.count())) <= 0) continue;
      char octets[4096];
      const ssize_t lus = ::read(fd.get(), octets, sizeof(octets));
      if (lus <= 0) return std::nullopt;
      tampon.append(octets, static_cast<std::size_t>(lus));
    }
  }

  std::unique_ptr<Processus> processus_;  // killed and reaped with the object
  Descripteur sortie_;
  Descripteur erreur_;
  std::string tamponSortie_;
  std::string tamponErreur_;
};

}  // namespace mirune::test
