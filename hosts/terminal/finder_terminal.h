// FinderTerminal: a file manager in a terminal, driving one extension process like the
// Finder does. It lists a folder with each item's badge (observing the folder and asking
// the badge of every item inside a watched folder, then waiting a bounded time for the
// badges to settle), shows the context menu of a selection or of a folder, chooses an
// item, and shows what it knows.
//
// Two ways to write: for a person (plain lines), or machine-readable, where every line is
// one JSON object: each call sent ({"appel":...}) and each effect received ({"effet":...})
// as they travel on the channel, each command's outcome ({"resultat":...}), and the
// host's own events ({"evenement":...}). docs/hote.md describes them.
//
// Threads: one owner thread runs the commands. The output may also be written by the
// extension's reader thread (effects, in the machine-readable mode); Sortie serialises it.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hosts/terminal/commande.h"
#include "hosts/terminal/extension_lancee.h"
#include "platform/base/verrou.h"

namespace mirune::hote {

// Where lines go, whole, one at a time, from any thread.
class Sortie {
 public:
  virtual ~Sortie() = default;
  virtual void ligne(std::string_view texte) = 0;
};

// Lines on a stdio stream, flushed after each.
class SortieFlux final : public Sortie {
 public:
  explicit SortieFlux(std::FILE* flux) : flux_(flux) {}
  void ligne(std::string_view texte) override;

 private:
  std::FILE* const flux_;
  Verrou verrou_;
};

struct ReglagesDuFinder {
  bool json = false;
  // ls: how long badges may take in all, and how long a quiet channel means they settled.
  std::chrono::milliseconds attentePastilles{3000};
  std::chrono::milliseconds calme{500};
  // How long the extension may take to start or to answer a menu or a choice.
  std::chrono::milliseconds attenteReponse{10000};
  // How long a chosen gesture may take to reach the application (which the extension may
  // have to open first) before the host ends the extension.
  std::chrono::milliseconds attenteRemise{10000};
};

// Writes `,"cle":"valeur"` to a JSON line. A value that is not UTF-8 (a file name in
// another encoding) is written with U+FFFD for each ill-formed part, followed by its exact
// bytes in lower-case hexadecimal under the key with "-octets" added:
// `,"nom":"caf\ufffd","nom-octets":"636166e9"` (docs/hote.md).
void ecrireTexte(std::string& ligne, std::string_view cle, std::string_view valeur);

class FinderTerminal {
 public:
  FinderTerminal(ExtensionLancee& extension, Sortie& sortie, Sortie& erreurs,
                 ReglagesDuFinder reglages);

  // The observer to give ExtensionLancee::lancer: in the machine-readable mode it writes
  // each effect line (or a host event for an unreadable one).
  static ExtensionLancee::Observateur observateur(Sortie& sortie, bool json);

  // Runs one command and writes its outcome. False when it could not be carried out (an
  // error was written); the caller stops when the extension has ended.
  bool executer(const Commande& commande);

  // Before the extension is ended: waits, for at most attenteRemise, until the gestures
  // chosen in the machine-readable mode have reached the application; false (an event
  // written) when one has not.
  bool attendreLesGestes();

  // The folder the window shows ("" for none), and the same window under a new extension
  // (the bundle was replaced): `dossier` observed again and the badge of each of its items
  // asked again, as the Finder does for its open windows when its extension starts again;
  // the badges come as effects, without waiting for them and without a result line.
  const std::string& dossierObserve() const { return dossierObserve_; }
  void reprendre(const std::string& dossier);

  // Writes how the extension ended (an event in the machine-readable mode, a sentence on
  // the error output otherwise when it was not the host's doing).
  void signalerLaFin(const FinDeLExtension& fin);

 private:
  bool attendreLeDemarrage();
  // One overload per kind of command, for executer(const Commande&).
  bool executer(const CommandeLs& commande);
  // Observes `dossier` (leaving the folder observed before) and asks the badge of each of
  // its items that can have one: their paths in `chemins`, those asked in `demandes`.
  void montrer(const std::string& dossier, const std::vector<std::string>& noms,
               std::vector<std::string>& chemins, std::vector<std::string>& demandes);
  bool executer(const CommandeMenu& commande);
  bool executer(const CommandeChoisir& commande);
  bool executer(const CommandeEtat& commande);
  bool executer(const CommandeQuitter& commande);
  bool echec(std::string raison);
  bool gesteRecuDepuis(std::uint64_t recus);
  std::chrono::steady_clock::time_point echeanceDeReponse() const;

  ExtensionLancee& extension_;
  Sortie& sortie_;
  Sortie& erreurs_;
  const ReglagesDuFinder reglages_;
  std::string dossierObserve_;  // the folder shown, "" for none
  Contexte contexteDuMenu_;     // sent again with a choice
  // The application's receipts counted before the latest choice whose gesture has not been
  // seen reaching it; nothing when none waits.
  std::optional<std::uint64_t> gesteEnAttente_;
};

}  // namespace mirune::hote
