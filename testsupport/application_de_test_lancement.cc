/*
 * Builds the test bundle and waits for what the started program leaves behind. To build, it reads
 * the program, writes the bundle and its copy of the program, and marks the copy executable.
 * attendreRapport relies on attendreFichier, which sets an inotify watch on the report's folder
 * and sleeps in poll until the file exists or the deadline passes; lireRapport then parses the
 * report's key=value lines. attendreRecolte instead checks waitid every 5 ms.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/descripteur.h"
#include "platform/base/fichiers.h"
#include "testsupport/application_de_test.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::test {
namespace {

using Horloge = std::chrono::steady_clock;

// Any successful stat counts, whatever the file type; a failed stat, for any reason, reads as
// absent.
bool existe(const std::string& chemin) {
  struct stat etat {};
  return ::stat(chemin.c_str(), &etat) == 0;
}

// Splits the report at 0x0A and skips lines without '='. It cuts each line at its first '=', so a
// value may hold '=' itself, as env entries do. Unknown keys are ignored, and descriptors are
// sorted at the end whatever order they were written in.
std::optional<RapportDeLancement> lireRapport(const std::string& chemin) {
  const auto octets = lireFichier(chemin);
  if (!octets) return std::nullopt;
  const std::string texte(octets->begin(), octets->end());
  RapportDeLancement rapport;
  std::size_t debut = 0;
  while (debut < texte.size()) {
    std::size_t fin = texte.find('\n', debut);
    // A last line with no 0x0A after it is still read.
    if (fin == std::string::npos) fin = texte.size();
    const std::string ligne = texte.substr(debut, fin - debut);
    debut = fin + 1;
    const std::size_t egal = ligne.find('=');
    if (egal == std::string::npos) continue;
    const std::string cle = ligne.substr(0, egal);
    const std::string valeur = ligne.substr(egal + 1);
    if (cle == "arg") {
      rapport.arguments.push_back(valeur);
    } else if (cle == "pid") {
      rapport.pid = static_cast<pid_t>(std::stol(valeur));
    } else if (cle == "sid") {
      rapport.session = static_cast<pid_t>(std::stol(valeur));
    } else if (cle == "fd") {
      rapport.descripteurs.push_back(std::stoi(valeur));
    } else if (cle.size() == 5 && cle.starts_with("flux") && cle[4] >= '0' && cle[4] <= '2') {
      rapport.flux[static_cast<std::size_t>(cle[4] - '0')] = valeur;
    } else if (cle == "sigblk") {
      rapport.signauxBloques = valeur;
    } else if (cle == "sigign") {
      rapport.signauxIgnores = valeur;
    } else if (cle == "cwd") {
      rapport.dossierCourant = valeur;
    } else if (cle == "env") {
      rapport.environnement.push_back(valeur);
    }
  }
  std::sort(rapport.descripteurs.begin(), rapport.descripteurs.end());
  return rapport;
}

}  // namespace

// The path is the macro MIRUNE_APPLICATION_DE_TEST, fixed at compile time.
std::string cheminDeLApplicationDeTest() { return MIRUNE_APPLICATION_DE_TEST; }

std::string construireApplicationDeTest(const std::string& dossier, std::string_view nom,
                                        std::string_view identifiant, std::string_view executable) {
  const std::string bundle = dossier + "/" + std::string(nom);
  // The program is read before anything is written, so an unreadable program fails the test before
  // any bundle is made.
  const auto programme = lireFichier(cheminDeLApplicationDeTest());
  if (!programme) {
    ADD_FAILURE() << "cannot read " << cheminDeLApplicationDeTest();
    return "";
  }
  BundleDeTest(bundle)
      .identifiant(std::string(identifiant))
      .executable(std::string(executable))
      .ecrire();
  const std::string cible = bundle + "/Contents/MacOS/" + std::string(executable);
  if (!ecrireFichier(cible, *programme)) return "";
  // ecrireFichier writes plain bytes, so the copy gets its execute bits only here; without them,
  // starting the bundle would fail.
  if (::chmod(cible.c_str(), 0755) != 0) {
    ADD_FAILURE() << "chmod " << cible << ": " << std::strerror(errno);
    return "";
  }
  return bundle;
}

std::string cheminDuRapport(const std::string& executable) { return executable + ".rapport"; }

bool attendreFichier(const std::string& chemin, std::chrono::milliseconds limite) {
  const std::string dossier = chemin.substr(0, chemin.rfind('/'));
  // Non-blocking, so that draining events below stops at an empty queue instead of waiting.
  Descripteur veille(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!veille.valide() ||
      ::inotify_add_watch(veille.get(), dossier.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
    ADD_FAILURE() << "inotify on " << dossier << ": " << std::strerror(errno);
    return false;
  }
  const auto echeance = Horloge::now() + limite;
  // Checked after the watch is set, so that a file written in between is not missed.
  while (!existe(chemin)) {
    const auto reste =
        std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now());
    if (reste.count() <= 0) return false;
    pollfd attente{veille.get(), POLLIN, 0};
    // On EINTR the loop simply goes round again and recomputes the time left.
    if (::poll(&attente, 1, static_cast<int>(reste.count())) < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return false;
    }
    // Events are drained, never parsed: any event only means the path is checked again. The buffer
    // is aligned as inotify requires for reading inotify_event records.
    alignas(inotify_event) char tampon[4096];
    while (::read(veille.get(), tampon, sizeof tampon) > 0) {
    }
  }
  return true;
}

std::optional<RapportDeLancement> attendreRapport(const std::string& executable,
                                                  std::chrono::milliseconds limite) {
  const std::string rapport = cheminDuRapport(executable);
  if (!attendreFichier(rapport, limite)) {
    ADD_FAILURE() << "no report from " << executable;
    return std::nullopt;
  }
  auto lu = lireRapport(rapport);
  if (!lu) ADD_FAILURE() << "cannot read " << rapport;
  return lu;
}

bool attendreRecolte(pid_t pid, std::chrono::milliseconds limite) {
  const auto echeance = Horloge::now() + limite;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: look without reaping it ourselves.
    const int resultat =
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    // With WNOHANG and WNOWAIT, a zombie still waiting to be reaped makes waitid succeed without
    // reaping it. ECHILD means pid is no longer a waitable child of this process, so the child has
    // been reaped.
    if (resultat < 0 && errno == ECHILD) return true;  // gone: reaped
    if (resultat < 0 && errno != EINTR) return false;
    if (Horloge::now() >= echeance) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace mirune::test
