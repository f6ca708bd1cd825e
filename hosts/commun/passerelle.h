// Passerelle: everything a file manager's module does, without the file manager. It runs one
// extension process for the file manager's process (started when the module is, started again with
// a growing delay after it ends, ended with the module), answers the file manager's questions at
// once from EtatDesPastilles, sends the calls that follow from them, and applies the
// extension's effects.
//
// Threads. Every operation is called on the main thread, and every effect is brought
// there through the Boucle before it is applied; the file manager's objects are only touched
// there, through the callbacks. The one wait is for a menu: the main thread waits for the
// extension's answer at most `attenteDuMenu`, and gets no menu rather than freezing (the
// extension answers a menu from memory, without the application); until a menu left
// unanswered is answered, no other is asked.
//
// Work posted to the Boucle holds the gateway weakly and does nothing once it is gone;
// the effects of an extension process that has ended, or been replaced, are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/commun/boucle.h"
#include "hosts/commun/etat_des_pastilles.h"
#include "hosts/commun/extension_demarree.h"
#include "platform/base/annotations.h"
#include "platform/base/verrou.h"

namespace mirune::hote {

// A menu the extension gave: the call that asked for it (kind and context, which choosing
// an item sends again) and its items. Empty items: no menu.
struct MenuPropose {
  AppelMenu appel;
  std::vector<ArticleDeMenu> articles;
};

class Passerelle : public std::enable_shared_from_this<Passerelle> {
 public:
  struct Reglages {
    std::chrono::milliseconds attenteDuMenu{300};
    // The delay before starting the extension again after it ended (or could not start):
    // doubled each time up to the last, back to the first once one has started.
    std::chrono::milliseconds premierDelai{1000};
    std::chrono::milliseconds dernierDelai{60000};
  };
  struct Rappels {
    // The file manager must ask again for the information of the item at that path.
    std::function<void(const std::string& chemin)> invalider;
    // A sentence for the file manager's error output: the extension's log, its end.
    std::function<void(const std::string& phrase)> dire;
  };

  static std::shared_ptr<Passerelle> creer(Boucle& boucle, Lanceur lanceur, Rappels rappels,
                                           Reglages reglages);
  // arreter().
  ~Passerelle();
  Passerelle(const Passerelle&) = delete;
  Passerelle& operator=(const Passerelle&) = delete;

  // Starts the extension's process (again later if it cannot).
  void demarrer();
  // Ends the extension's process, for good.
  void arreter();
  // The extension's bundle was replaced or removed on disk (an upgrade, a removal): the
  // running process ends, its badges are cleared and asked again, and the extension is
  // started again at once from what is installed now (when nothing is, again later as
  // after an end).
  void relancer();

  // The file manager holds one more, or one less, object for the item at `chemin`.
  void apparu(const std::string& chemin);
  void disparu(const std::string& chemin);
  // The badge of the item now, asking the extension for it when it has not been asked.
  std::optional<std::string> pastille(const std::string& chemin);

  // The menus, from the extension, within the bounded wait; nothing outside the watched
  // folders, without an extension, or when it did not answer in time.
  std::optional<MenuPropose> menuDeSelection(const std::vector<std::string>& chemins);
  std::optional<MenuPropose> menuDeFond(const std::string& dossier);
  // The item with that action chosen in that menu: the menu is asked again with the same
  // context (file managers build menus ahead, so the extension's latest menu may be another
  // one) and its item with the same action is chosen. False when that could not be done.
  bool choisir(const MenuPropose& menu, const std::string& action);

  const EtatDesPastilles& etat() const { return etat_; }
  // Whether an extension process is running (started and not seen to end).
  bool enMarche() const { return session_ != nullptr; }
  // The running extension's process, once it has said it is ready.
  std::optional<std::int64_t> pidDeLExtension() const {
    return session_ ? session_->pid : std::nullopt;
  }

 private:
  // What the threads of one extension process share with the main thread: the answers to
  // menus, counted so that a late answer is never taken for a newer one.
  struct Reponses {
    Verrou verrou;
    Condition arrivee;
    std::uint64_t menusRecus GUARDED_BY(verrou) = 0;
    std::optional<std::vector<ArticleDeMenu>> dernierMenu GUARDED_BY(verrou);
    bool finie GUARDED_BY(verrou) = false;
  };
  struct Session {
    std::uint64_t numero = 0;
    std::shared_ptr<Reponses> reponses;
    std::unique_ptr<ExtensionDemarree> extension;
    std::uint64_t menusEnvoyes = 0;
    std::optional<std::int64_t> pid;
  };

  Passerelle(Boucle& boucle, Lanceur lanceur, Rappels rappels, Reglages reglages);
  void lancer();
  void prevoirLeLancement();
  void appliquer(std::uint64_t numero, const EffetDeLExtension& effet);
  void surFin(std::uint64_t numero, const std::string& comment);
  void executer(const Suites& suites);
  std::optional<std::vector<ArticleDeMenu>> demanderLeMenu(const AppelMenu& appel);
  std::optional<MenuPropose> proposer(std::optional<AppelMenu> appel);

  // Constant after construction.
  Boucle& boucle_;
  const Lanceur lanceur_;
  const Rappels rappels_;
  const Reglages reglages_;

  // Main thread only.
  EtatDesPastilles etat_;
  std::unique_ptr<Session> session_;
  std::uint64_t sessions_ = 0;
  std::chrono::milliseconds delai_;
  bool lancementPrevu_ = false;
  bool arretee_ = false;
};

}  // namespace mirune::hote
