// The test application: a bundle whose executable is the small program of
// testsupport/application_de_test_main.cc, which reports how it was started (its
// arguments, session, descriptors, standard streams, working folder, environment) in a
// file beside itself, then exits. Tests start it through a workspace and read the report.
//
// Owned by one test thread. Failures fail the current test (ADD_FAILURE).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirune::test {

// The built program.
std::string cheminDeLApplicationDeTest();

// Makes <dossier>/<nom> (e.g. "Mirune.app") with Contents/Info.plist (the identifier and
// CFBundleExecutable = executable) and a copy of the program as Contents/MacOS/<executable>,
// mode 0755. Gives the bundle's path, or "" on failure.
std::string construireApplicationDeTest(const std::string& dossier, std::string_view nom,
                                        std::string_view identifiant,
                                        std::string_view executable = "Mirune");

// What the program saw of its start.
struct RapportDeLancement {
  std::vector<std::string> arguments;
  pid_t pid = -1;
  pid_t session = -1;
  std::vector<int> descripteurs;    // open when it began, in increasing order
  std::array<std::string, 3> flux;  // what descriptors 0, 1, 2 were open on
  std::string signauxBloques;       // SigBlk of /proc/self/status, in hexadecimal
  std::string signauxIgnores;       // SigIgn
  std::string dossierCourant;
  std::vector<std::string> environnement;  // "NAME=value", in the order received
};

// The report file of the program at `executable`: "<executable>.rapport".
std::string cheminDuRapport(const std::string& executable);

// Waits until the program at `executable` has written its report, for at most `limite`
// (woken by inotify on its folder, never by polling), and reads it. Nothing, and a test
// failure, when it does not come in time or cannot be read.
std::optional<RapportDeLancement> attendreRapport(
    const std::string& executable, std::chrono::milliseconds limite = std::chrono::seconds(20));

// Waits until a file exists at `chemin` (created or renamed into its folder), for at most
// `limite`, woken by inotify on its folder. False when it does not come in time.
bool attendreFichier(const std::string& chemin,
                     std::chrono::milliseconds limite = std::chrono::seconds(20));

// Waits until the process `pid`, a child of this process, has been reaped by whoever
// waits for it (no zombie left), for at most `limite`. Nothing signals a reap, so this
// checks every few milliseconds.
bool attendreRecolte(pid_t pid, std::chrono::milliseconds limite = std::chrono::seconds(20));

}  // namespace mirune::test
