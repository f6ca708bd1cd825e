// A test application that listens: started from its bundle with no argument (as the
// extension's workspace starts the desktop application), it reads the folder to listen in
// from "<its executable>.prise", listens there on "finder.sock" as the fake application
// does, answers every request, and writes the first menu gesture it receives to
// "<its executable>.geste" (written whole, then renamed into place). It then quits; it
// also quits after a minute without a gesture.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/application_factice.h"

namespace {

std::string cheminDeLExecutable() {
  char chemin[4096];
  const ssize_t n = ::readlink("/proc/self/exe", chemin, sizeof chemin - 1);
  return n > 0 ? std::string(chemin, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main() {
  const std::string executable = cheminDeLExecutable();
  std::ifstream configuration(executable + ".prise");
  std::string dossier;
  if (executable.empty() || !std::getline(configuration, dossier)) return 2;

  mirune::test::ApplicationFactice application(dossier);
  application.repondreAutomatiquement(
      [](const mirune::test::RequeteRecue&) { return std::optional<std::string>("{}"); });
  if (!application.ecouter()) return 3;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < fin) {
    const auto requete = application.attendreRequete(std::chrono::seconds(1));
    if (!requete || (requete->q != "copier-lien" && requete->q != "envoyer")) continue;
    const std::string geste = executable + ".geste";
    std::ofstream(geste + ".tmp") << requete->ligne << '\n';
    std::rename((geste + ".tmp").c_str(), geste.c_str());
    return 0;
  }
  return 1;
}
