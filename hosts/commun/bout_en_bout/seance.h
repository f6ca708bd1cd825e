// SeanceDeGestionnaire: one run of a file manager (Nautilus, Nemo, Caja, Dolphin) with its
// module, on a synced folder served by the reference application, for the end-to-end tests
// and the demo. It reserves the
// account's group container (taking turns with the other runs), copies the built bundles
// and the module into a working folder, makes the synced folder (one item per badge),
// starts the application from its bundle, then plays the headless session (session.sh and
// pilote.py) whose lines and screenshots tell what the file manager showed. At the end it stops
// the application, checks that nothing runs from the bundle any more, and gives the
// container back as it was.
//
// Owned by one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "packaging/enfant.h"
#include "packaging/reservation_du_conteneur.h"

namespace mirune::hote {

struct ReglagesDeLaSeance {
  std::string gestionnaire;      // "nautilus", "nemo", "caja" or "dolphin"
  std::string extensions;        // the pkg-config module of its extension API
                                 // (QT_PLUGIN_PATH for Dolphin's Qt plugins)
  std::string bundles;           // the folder of the built Mirune.app
  std::string module;            // the built module (libmirune-<gestionnaire>.so), or
                                 // the Qt plugins folder of Dolphin's plugins
  std::string preload;           // preloaded into it when not root (session.sh)
  std::string emblemes;          // the icon theme folder of the emblems
  std::string session;           // session.sh
  std::string pilote;            // pilote.py
  std::string dossierDeTravail;  // an empty folder for the bundle, the home, the synced folder
  std::string captures;          // where the screenshots go
  // The folder shown, made by the caller; when empty, the run makes its own in
  // `dossierDeTravail` (one item per badge of the file-name states).
  std::string dossierSynchronise;
  // The application's options; when empty, the file-name states of the folder shown
  // ("--racine <dossier> --en-cours 600").
  std::vector<std::string> optionsDeLApplication;
  std::function<void()> surAttente;  // called once if another run holds the container
};

// The settings of a run of `gestionnaire` with this build's bundles, module, emblems and
// scripts, working in `dossierDeTravail` and saving its screenshots in `captures`.
ReglagesDeLaSeance reglagesDeCeBuild(std::string dossierDeTravail, std::string captures,
                                     const std::string& gestionnaire = "nautilus");

// Why a run cannot be played: `impossible` when this machine cannot play it at all (the
// test then skips), otherwise a failure.
struct Empechement {
  bool impossible = false;
  std::string raison;
};

// Why the session could not run the file manager, from its lines: what follows
// "impossible : " in the last line that says so (the reason and what to do), or a sentence
// saying the session gave none.
std::string raisonDeLImpossible(const std::string& sortie);

class SeanceDeGestionnaire {
 public:
  // The status of the driver when the file manager cannot run here.
  static constexpr int statutImpossible = 77;

  static std::variant<std::unique_ptr<SeanceDeGestionnaire>, Empechement> preparer(
      ReglagesDeLaSeance reglages);
  // terminer().
  ~SeanceDeGestionnaire();
  SeanceDeGestionnaire(const SeanceDeGestionnaire&) = delete;
  SeanceDeGestionnaire& operator=(const SeanceDeGestionnaire&) = delete;

  struct Resultat {
    std::optional<int> statut;  // the driver's exit code; nothing when it was killed
    std::string sortie;         // every line it wrote
  };
  // Plays the session; each line of the driver is given to `surLigne` as it comes.
  // `interrompre`, polled while it runs, stops it when it gives true.
  Resultat jouer(const std::function<void(const std::string&)>& surLigne,
                 const std::function<bool()>& interrompre = {});
  // Plays another driver, `script`, in the same session: it is given the options every
  // driver takes (--gestionnaire, --dossier, --application-pid, --journal-application,
  // --emblemes, --captures; see pilote.py) followed by `arguments`, and stopped after
  // `delai`.
  Resultat jouerLePilote(const std::string& script, const std::vector<std::string>& arguments,
                         const std::function<void(const std::string&)>& surLigne,
                         const std::function<bool()>& interrompre, std::chrono::seconds delai);

  // Stops the application and gives the container back; gives what was left or could not
  // be done (nothing when all is clean). Idempotent.
  std::vector<std::string> terminer();

  const std::string& dossierSynchronise() const { return dossierSynchronise_; }

 private:
  SeanceDeGestionnaire() = default;

  ReglagesDeLaSeance reglages_;
  std::unique_ptr<demo::ReservationDuConteneur> reservation_;
  std::string application_;
  std::string dossierSynchronise_;
  std::vector<std::string> commandeDeLApplication_;
  std::unique_ptr<demo::Enfant> processusDeLApplication_;
  bool terminee_ = false;
};

}  // namespace mirune::hote
