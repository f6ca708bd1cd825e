/*
 * Runs the extension process for the module. lancer starts a process through the Lanceur and gives
 * it listeners that carry effects back to the main thread through the Boucle. Each effect is
 * tagged with the session number, so the effects of an ended or replaced process are dropped. Menu
 * answers skip the Boucle: they are counted under a lock in the shared Reponses, where
 * demanderLeMenu waits for them up to a deadline. Badge questions go to EtatDesPastilles, and
 * executer sends the calls and invalidations it returns. An end or a failed start schedules a new
 * start after a doubling delay.
 */
#include "hosts/commun/passerelle.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace mirune::hote {

std::shared_ptr<Passerelle> Passerelle::creer(Boucle& boucle, Lanceur lanceur, Rappels rappels,
                                              Reglages reglages) {
  // The gateway must be owned by a shared_ptr, because lancer and prevoirLeLancement take
  // weak_from_this.
  return std::shared_ptr<Passerelle>(
      new Passerelle(boucle, std::move(lanceur), std::move(rappels), reglages));
}

Passerelle::Passerelle(Boucle& boucle, Lanceur lanceur, Rappels rappels, Reglages reglages)
    : boucle_(boucle),
      lanceur_(std::move(lanceur)),
      rappels_(std::move(rappels)),
      reglages_(reglages),
      delai_(reglages.premierDelai) {}

Passerelle::~Passerelle() { arreter(); }

void Passerelle::demarrer() {
  // A running session, a pending restart or a stopped gateway each make this a no-op, so two calls
  // start only one process.
  if (session_ || lancementPrevu_ || arretee_) return;
  lancer();
}

void Passerelle::arreter() {
  arretee_ = true;
  // The extension sees the end of its host and exits.
  session_.reset();
}

void Passerelle::relancer() {
  if (arretee_) return;
  if (session_) {
    // The extension sees the end of its host and exits; what it set no longer stands.
    session_.reset();
    // session_ was reset first, so executer sends no calls to the old process and only invalidates
    // the paths.
    executer(etat_.toutEffacer());
  }
  // Resetting the delay means a failed start here waits the first delay again; the test expects
  // 1000 ms.
  delai_ = reglages_.premierDelai;
  lancer();
}

void Passerelle::lancer() {
  if (arretee_ || session_) return;
  // Session numbers start at 1 and only grow. Each pair of listeners captures its own number, and
  // appliquer and surFin compare it with the current session.
  const std::uint64_t numero = ++sessions_;
  // Reponses is shared by the listeners and the session, so late answers from the reader's threads
  // still have somewhere to land after the session is gone.
  auto reponses = std::make_shared<Reponses>();
  const std::weak_ptr<Passerelle> faible = weak_from_this();
  Boucle* boucle = &boucle_;
  Ecouteur ecouteur;
  ecouteur.surEffet = [faible, boucle, numero, reponses](const EffetDeLExtension& effet) {
    if (const auto* menu = std::get_if<EffetMenu>(&effet)) {
      // Taken by the main thread, which may be waiting for it.
      VerrouTenu tenu(reponses->verrou);
      // Every menu answer is counted, late ones too, so the n-th answer matches the n-th call that
      // was sent.
      ++reponses->menusRecus;
      reponses->dernierMenu = menu->articles;
      reponses->arrivee.reveillerTous();
      return;
    }
    boucle->poster([faible, numero, effet] {
      if (const auto passerelle = faible.lock()) passerelle->appliquer(numero, effet);
    });
  };
  ecouteur.surFin = [faible, boucle, numero, reponses](const std::string& comment) {
    {
      VerrouTenu tenu(reponses->verrou);
      // Setting finie makes a waiting demanderLeMenu stop at once instead of running until the
      // deadline.
      reponses->finie = true;
      reponses->arrivee.reveillerTous();
    }
    boucle->poster([faible, numero, comment] {
      if (const auto passerelle = faible.lock()) passerelle->surFin(numero, comment);
    });
  };

  // The Lanceur returns either the started extension or a reason string.
  auto lancee = lanceur_(std::move(ecouteur));
  if (auto* raison = std::get_if<std::string>(&lancee)) {
    if (rappels_.dire) rappels_.dire("extension non démarrée : " + *raison);
    prevoirLeLancement();
    return;
  }
  session_ = std::make_unique<Session>();
  session_->numero = numero;
  session_->reponses = std::move(reponses);
  session_->extension = std::move(std::get<std::unique_ptr<ExtensionDemarree>>(lancee));
}

// lancementPrevu_ keeps at most one start pending. The delay used is the current one, and the next
// one is doubled: with the defaults the waits are 1000, 2000, 4000 … 32000 ms, then 60000 ms from
// then on.
void Passerelle::prevoirLeLancement() {
  if (lancementPrevu_ || arretee_) return;
  lancementPrevu_ = true;
  const std::chrono::milliseconds delai = delai_;
  delai_ = std::min(delai_ * 2, reglages_.dernierDelai);
  boucle_.posterApres(delai, [faible = weak_from_this()] {
    const auto passerelle = faible.lock();
    if (!passerelle) return;
    passerelle->lancementPrevu_ = false;
    passerelle->lancer();
  });
}

void Passerelle::appliquer(std::uint64_t numero, const EffetDeLExtension& effet) {
  if (!session_ || session_->numero != numero) return;  // from a process that has ended
  if (const auto* pret = std::get_if<EffetPret>(&effet)) {
    // Only a ready process resets the backoff, so one that ends before EffetPret keeps the doubled
    // delay.
    delai_ = reglages_.premierDelai;
    session_->pid = pret->pid;
  } else if (const auto* dossiers = std::get_if<EffetDossiers>(&effet)) {
    executer(etat_.poserDossiers(dossiers->dossiers));
  } else if (const auto* pastille = std::get_if<EffetPastille>(&effet)) {
    executer(etat_.poserPastille(pastille->chemin, pastille->identifiant));
  } else if (const auto* journal = std::get_if<EffetJournal>(&effet)) {
    if (rappels_.dire) rappels_.dire(journal->entree.phrase);
  } else if (const auto* erreur = std::get_if<EffetErreur>(&effet)) {
    if (rappels_.dire) rappels_.dire("erreur de l'extension : " + erreur->raison);
  }
  // Images, menus (taken on the reader's thread) and choices acknowledged: nothing to do.
}

void Passerelle::surFin(std::uint64_t numero, const std::string& comment) {
  if (!session_ || session_->numero != numero) return;
  // The session is reset before the arretee_ check, so enMarche turns false even after arreter.
  session_.reset();
  if (arretee_) return;
  if (rappels_.dire) rappels_.dire("l'extension s'est arrêtée (" + comment + ")");
  // The process knew which items it had been asked for and set their badges: a new one
  // knows nothing, so nothing it set stands and everything is asked again.
  executer(etat_.toutEffacer());
  prevoirLeLancement();
}

// Calls go out only while a process runs; invalidations go to the file manager either way.
void Passerelle::executer(const Suites& suites) {
  if (session_) {
    for (const AppelDeLHote& appel : suites.appels) session_->extension->appeler(appel);
  }
  if (rappels_.invalider) {
    for (const std::string& chemin : suites.aInvalider) rappels_.invalider(chemin);
  }
}

void Passerelle::apparu(const std::string& chemin) { etat_.apparu(chemin); }

void Passerelle::disparu(const std::string& chemin) { executer(etat_.disparu(chemin)); }

std::optional<std::string> Passerelle::pastille(const std::string& chemin) {
  Suites suites;
  // demander may add to suites what must follow the question; executer sends it before the badge
  // is returned.
  auto identifiant = etat_.demander(chemin, suites);
  executer(suites);
  return identifiant;
}

std::optional<std::vector<ArticleDeMenu>> Passerelle::demanderLeMenu(const AppelMenu& appel) {
  if (!session_) return std::nullopt;
  Reponses& reponses = *session_->reponses;
  {
    // An extension that let a menu go unanswered within the bound is not waited for again
    // until that answer comes: file managers ask for menus at every selection change.
    VerrouTenu tenu(reponses.verrou);
    // A previous call is still unanswered (received < sent), so the method returns at once without
    // asking.
    if (reponses.menusRecus < session_->menusEnvoyes) return std::nullopt;
  }
  // This call's ordinal: after two menus sent and answered, it is 3, and only menusRecus reaching
  // 3 is its answer.
  const std::uint64_t numero = ++session_->menusEnvoyes;
  if (!session_->extension->appeler(appel)) return std::nullopt;
  const auto echeance = std::chrono::steady_clock::now() + reglages_.attenteDuMenu;
  VerrouTenu tenu(reponses.verrou);
  // The loop re-waits after spurious wakeups. It leaves on the answer, on the end of the process,
  // or on a timeout once the clock has passed the deadline.
  while (reponses.menusRecus < numero && !reponses.finie) {
    if (!reponses.arrivee.attendreJusqua(reponses.verrou, echeance) &&
        std::chrono::steady_clock::now() >= echeance) {
      break;
    }
  }
  // Answers come in the order of the calls: the count tells this one's.
  if (reponses.menusRecus != numero) return std::nullopt;
  // The items of the answer counted as this call's; an answer without items gives an empty list.
  return reponses.dernierMenu.value_or(std::vector<ArticleDeMenu>{});
}

std::optional<MenuPropose> Passerelle::proposer(std::optional<AppelMenu> appel) {
  if (!appel) return std::nullopt;
  auto articles = demanderLeMenu(*appel);
  // An empty item list is treated as no menu.
  if (!articles || articles->empty()) return std::nullopt;
  return MenuPropose{std::move(*appel), std::move(*articles)};
}

std::optional<MenuPropose> Passerelle::menuDeSelection(const std::vector<std::string>& chemins) {
  // When no call is built, for example outside the watched folders, the extension is not asked.
  return proposer(appelDeMenuDeSelection(etat_, chemins));
}

std::optional<MenuPropose> Passerelle::menuDeFond(const std::string& dossier) {
  return proposer(appelDeMenuDeFond(etat_, dossier));
}

bool Passerelle::choisir(const MenuPropose& menu, const std::string& action) {
  const auto articles = demanderLeMenu(menu.appel);
  if (!articles) return false;
  const auto article = std::find_if(articles->begin(), articles->end(),
                                    [&](const ArticleDeMenu& a) { return a.action == action; });
  if (article == articles->end()) return false;
  AppelChoisir choix;
  // The item number is 1-based: an item found at index 1 of the fresh menu is sent as 2.
  choix.article = static_cast<std::uint64_t>(article - articles->begin()) + 1;
  choix.contexte = menu.appel.contexte;
  return session_ && session_->extension->appeler(choix);
}

}  // namespace mirune::hote
