// PairDeTest: runs the small listening program (testsupport/pair_de_test_main.cc) as a
// child process, typically from inside a signed test bundle, and drives it: connect to it,
// make it exit or exec, wait for either. Also builds the bundle it runs from.
//
// Owned by one test thread. The child is killed and reaped when the object goes, unless
// it was reaped before. Failures fail the current test (ADD_FAILURE); every wait gives up
// after 30 seconds, so that a broken child fails a test rather than hanging it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/descripteur.h"
#include "platform/base/processus.h"
#include "platform/signature/signature_cms.h"

namespace mirune::test {

// The built listening program.
std::string cheminDuPairDeTest();
// The impostor program (testsupport/imposteur_main.cc) and library (imposteur_preload.cc).
std::string cheminDeLImposteur();
std::string cheminDeLaBibliothequeImposteur();

// Makes <dossier>/<nom>.app with Contents/Info.plist (identifier and executable name) and
// a copy of the listening program as Contents/MacOS/<executable>. Gives the bundle's path,
// or "" on failure.
std::string construireBundleDuPair(const std::string& dossier, std::string_view nom,
                                   std::string_view identifiant, std::string_view executable);

// <dossier>/Mirune.app, the listening program as Contents/MacOS/Mirune, signed with that
// identifier: ad hoc when `cle` is nullptr, otherwise with that key and its chain. Fails
// the current test when it cannot sign.
std::string bundleDuPairSigne(const std::string& dossier, std::string_view identifiant,
                              const CleDeSignature* cle);

// Changes one byte of the program's marker text inside the file at `chemin` (the
// program still runs). False when the marker is not found.
bool changerUnOctetDuPair(const std::string& chemin);

class PairDeTest {
 public:
  // Starts `executable` listening on `prise` and waits until it listens; with `uid`, the
  // child gives up its user for that one before listening (needs root); `options` are
  // the program's others ("--code-anonyme", "--page-modifiee"). nullptr on failure.
  static std::unique_ptr<PairDeTest> lancer(const std::string& executable, const std::string& prise,
                                            std::optional<uid_t> uid = std::nullopt,
                                            const std::vector<std::string>& options = {});
  // Starts any program that writes "p" on its standard output once it listens on `prise`
  // (argv[0] is the executable; `environnement` adds "NAME=value" entries), and waits for
  // that byte. nullptr on failure.
  static std::unique_ptr<PairDeTest> lancerProgramme(std::vector<std::string> arguments,
                                                     const std::vector<std::string>& environnement,
                                                     const std::string& prise);
  PairDeTest(const PairDeTest&) = delete;
  PairDeTest& operator=(const PairDeTest&) = delete;

  pid_t pid() const { return processus_->pid(); }
  // A socket connected to the child (invalid on failure).
  Descripteur connecter() const;
  // Sends the command byte on a connection of its own: 'x' exit, 'e' exec.
  bool commander(char ordre) const;
  // Waits until the child has exec'd or exited (its output pipe closes).
  bool attendreFinDuProgramme();
  // Waits until the child has exited; reaps it when `recolter`, otherwise leaves a zombie.
  bool attendreSortie(bool recolter);

 private:
  PairDeTest() = default;

  std::unique_ptr<Processus> processus_;  // killed and reaped with the object
  std::string prise_;
  Descripteur sortie_;  // the child's standard output
};

}  // namespace mirune::test
