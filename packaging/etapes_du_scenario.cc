// The steps of the scenario (packaging/scenario.h), in their order.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/application.h"
#include "app/programme_sur_le_disque.h"
#include "link/etat_du_lien.h"
#include "packaging/installation.h"
#include "packaging/lignes_observees.h"
#include "packaging/scenario.h"
#include "platform/base/bundle.h"
#include "platform/base/ecriture_json.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/processus.h"
#include "platform/base/texte.h"

namespace mirune::demo {
namespace {

using Horloge = std::chrono::steady_clock;
using namespace observees;

// The demo folder: one item for each badge the application gives (app/etats.h).
struct ElementDeDemo {
  std::string_view nom;
  bool dossier;
  // The badge identifier ls must show for this item, and the one retrouverLesPastilles waits for
  // once the link is back.
  std::string_view pastille;
};
// lister compares the listing's i-th element with the i-th entry of this table, so the order here
// must be the order in which ls returns the items.
constexpr ElementDeDemo elementsDeDemo[] = {
    {"archives.pause", true, "arretee"},      // a name ending with ".pause"
    {"budget.conflit.ods", false, "a-vous"},  // ".conflit" in the name
    {"notes.txt", false, "a-jour"},
    {"photos.attente", false, "en-attente"},  // a name ending with ".attente"
    {"projets", true, "a-jour"},
    {"rapport.odt", false, "a-jour"},
};
// Appended to in changerUnFichier; it must go to "en-cours" and back to "a-jour", the badge it has
// in the table.
constexpr std::string_view fichierChange = "rapport.odt";
constexpr std::string_view fichierDuGeste = "notes.txt";
// Matched exactly against the titles of the menu for fichierDuGeste.
constexpr std::string_view articleDuGeste = "Copier le lien de partage";

std::string entreGuillemets(std::string_view texte) { return "« " + std::string(texte) + " »"; }

// O_NOFOLLOW refuses a symbolic link as the last path component. ajouter appends; otherwise the
// file is truncated. Partial writes are looped and EINTR is retried. On failure, errno is left for
// the caller's message.
bool ecrireFichier(const std::string& chemin, std::string_view contenu, bool ajouter) {
  const int mode = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (ajouter ? O_APPEND : O_TRUNC);
  const Descripteur fichier(::open(chemin.c_str(), mode, 0644));
  if (!fichier.valide()) return false;
  while (!contenu.empty()) {
    const ssize_t ecrits = ::write(fichier.get(), contenu.data(), contenu.size());
    if (ecrits < 0 && errno == EINTR) continue;
    if (ecrits <= 0) return false;
    contenu.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  return true;
}

}  // namespace

bool Scenario::preparerLeDossier() {
  const std::string dossier = reglages_.dossierDeTravail + "/Mirune";
  // mkdir fails when the folder already exists, so a folder left by an earlier run is never
  // reused.
  if (::mkdir(dossier.c_str(), 0700) != 0) {
    recit_.echec("dossier de démonstration " + entreGuillemets(dossier) + " : " +
                 texteDeLErreur(errno));
    return false;
  }
  // dossier_ takes the resolved absolute path. It is what the application receives after --racine
  // and what ls is asked to list.
  std::unique_ptr<char, decltype(&::free)> reel(::realpath(dossier.c_str(), nullptr), &::free);
  if (!reel) {
    recit_.echec("dossier de démonstration introuvable : " + entreGuillemets(dossier));
    return false;
  }
  dossier_ = reel.get();
  recit_.etape("Un dossier de démonstration, un élément par pastille : " + dossier_);
  for (const ElementDeDemo& element : elementsDeDemo) {
    const std::string chemin = this->chemin(element.nom);
    // A folder gets a lisez-moi.txt inside it; a file gets one line. Either failure leaves errno
    // for the message below.
    const bool fait = element.dossier
                          ? ::mkdir(chemin.c_str(), 0700) == 0 &&
                                ecrireFichier(chemin + "/lisez-moi.txt", "Mirune\n", false)
                          : ecrireFichier(chemin, "Mirune, démonstration\n", false);
    if (!fait) {
      recit_.echec(entreGuillemets(chemin) + " : " + texteDeLErreur(errno));
      return false;
    }
    recit_.constat(std::string(element.nom) + (element.dossier ? "/" : ""));
  }
  return true;
}

bool Scenario::demarrerLApplication() {
  recit_.etape("L'application démarre sur ce dossier, depuis son bundle " +
               entreGuillemets(reglages_.application));
  // Its lines are read in its log, where the instance the extension opens writes too; a
  // second start keeps the same follower, which has not missed a line.
  if (!journal_) {
    // The follower is created once; the callback captures this and sends every log line to
    // surLigneDeLApplication.
    journal_ = std::make_unique<SuiviDuJournal>(reglages_.conteneur, [this](std::string ligne) {
      surLigneDeLApplication(std::move(ligne));
    });
  }
  // Both line counts are taken before the launch, so that later checks only look at lines that
  // arrived afterwards. The Finder count is the start index attendre expects.
  const std::size_t depuis = lignesDeLApplication();
  const std::size_t depuisLeFinder = lignesDuFinder();
  LancementDEnfant lancement;
  lancement.arguments = {executable_, "--racine", dossier_};
  // Only standard error is read, as diagnostics. Standard output goes to /dev/null, and there is
  // no input.
  lancement.surErreur = [this](std::string ligne) { recit_.diagnostic("Mirune", ligne); };
  auto lancee = Enfant::lancer(std::move(lancement));
  if (auto* raison = std::get_if<std::string>(&lancee)) {
    recit_.echec(*raison);
    return false;
  }
  application_ = std::move(std::get<std::unique_ptr<Enfant>>(lancee));
  const std::string ecoute = "Mirune écoute sur " + entreGuillemets(prise_);
  bool finie = false;
  const bool vu =
      attendre("l'application à l'écoute", depuisLeFinder, [&](const Observations& vus) {
        // The deadline is already past, so this only polls. If the process has ended, the wait
        // stops at once and the failure below is reported with its status, instead of waiting for
        // the listening line until the timeout.
        finie = application_->attendreLaFin(Horloge::now());
        return finie || ligneDepuis(vus.application, depuis, ecoute, true);
      });
  // vu with finie means the process ended; vu alone means the listening line was seen.
  if (vu && finie) {
    const auto statut = application_->statut();
    recit_.echec("l'application s'est arrêtée au démarrage (" +
                 (statut ? decrireStatut(*statut) : std::string("?")) + ")");
    return false;
  }
  return vu;
}

bool Scenario::demarrerLeFinder() {
  recit_.etape("Le Finder en terminal démarre l'extension depuis le bundle de l'application");
  const std::size_t depuis = lignesDuFinder();
  LancementDEnfant lancement;
  // Badges settle when every item asked has one: a long bound only matters when one
  // does not come.
  lancement.arguments = {
      reglages_.finderTerminal, "--json", "--attente", "10000", "--extension", extension_};
  // Standard input comes from this process, which is how the Finder is sent its commands.
  lancement.entree = true;
  lancement.surSortie = [this](std::string ligne) { surLigneDuFinder(std::move(ligne)); };
  lancement.surErreur = [this](std::string ligne) { recit_.diagnostic("finder-terminal", ligne); };
  auto lance = Enfant::lancer(std::move(lancement));
  if (auto* raison = std::get_if<std::string>(&lance)) {
    recit_.echec(*raison);
    return false;
  }
  finder_ = std::move(std::get<std::unique_ptr<Enfant>>(lance));

  std::int64_t pid = 0;
  // Waits for the effect line "pret", which carries the extension's pid. The pid is copied out of
  // the predicate, because the observations are only reachable inside it.
  if (!attendre("l'extension prête", depuis, [&](const Observations& vus) {
        const LigneDuFinder* pret = trouver(vus.finder, depuis, [](const LigneDuFinder& l) {
          return l.genre == LigneDuFinder::Genre::effet && l.mot == "pret";
        });
        if (pret != nullptr) pid = pret->pid;
        return pret != nullptr;
      })) {
    return false;
  }
  pidExtension_ = static_cast<pid_t>(pid);
  // Its host has not closed the channel: the process still lives, its pid is its own.
  pidfdExtension_ = ouvrirPidfd(pidExtension_);
  recit_.constat("l'extension tourne (processus " + std::to_string(pidExtension_) + ")");

  const auto bundle = Bundle::ouvrir(extension_);
  // "?" when the bundle cannot be opened or has no CFBundleShortVersionString.
  const std::string version =
      bundle ? bundle->valeurTexte("CFBundleShortVersionString").value_or("?") : "?";
  const std::string lancee =
      "extension " + version + " lancée : 1 dossier(s) synchronisé(s) lu(s), ";
  const std::string relie = EtatDuLien::relie().phrase();
  // The two waits run in order, and && stops at the first one that fails: the startup sentence
  // first, then the linked phrase.
  return attendre("la phrase de démarrage de l'extension", depuis,
                  [&](const Observations& vus) {
                    return phraseDuJournal(vus.finder, depuis, lancee, true) != nullptr;
                  }) &&
         attendre("le lien avec l'application", depuis, [&](const Observations& vus) {
           return phraseDuJournal(vus.finder, depuis, relie) != nullptr;
         });
}

bool Scenario::lister(bool attendues) {
  const std::size_t depuis = lignesDuFinder();
  // For example {"commande":"ls","dossier":"/tmp/x/Mirune"}; ecrireChaine quotes and escapes the
  // path.
  std::string ligne = R"({"commande":"ls","dossier":)";
  json::ecrireChaine(ligne, dossier_);
  ligne.push_back('}');
  if (!commande(ligne)) return false;
  LigneDuFinder liste;
  if (!attendre("la liste du dossier", depuis, [&](const Observations& vus) {
        const LigneDuFinder* trouve = resultat(vus.finder, depuis);
        if (trouve != nullptr) liste = *trouve;
        return trouve != nullptr;
      })) {
    return false;
  }
  // Any result other than "ls" is a refusal, and its raison is reported.
  if (liste.mot != "ls") {
    recit_.echec("ls : " + liste.raison);
    return false;
  }
  // The listing conforms when it has the same count and the same names in the same order, and each
  // badge equals the table's (or is absent or empty when attendues is false).
  bool conforme = liste.elements.size() == std::size(elementsDeDemo);
  for (std::size_t i = 0; conforme && i < liste.elements.size(); ++i) {
    const auto& element = liste.elements[i];
    const std::string attendue = attendues ? std::string(elementsDeDemo[i].pastille) : "";
    conforme = element.nom == elementsDeDemo[i].nom && element.pastille.value_or("") == attendue;
  }
  for (const auto& element : liste.elements) {
    // The label is preferred, then the badge identifier, then a dash.
    const std::string etiquette = element.libelle.value_or(element.pastille.value_or("—"));
    const std::size_t largeur = nombreDeCaracteres(etiquette);
    // Pads to 13 characters counted by nombreDeCaracteres rather than bytes, so accented labels
    // line up. A 6-character label gets 7 spaces; a label of 13 or more characters gets one space.
    recit_.constat(etiquette + std::string(largeur < 13 ? 13 - largeur : 1, ' ') + element.nom);
  }
  // The listing is printed before this check, so the narrative shows what differed.
  if (!conforme) recit_.echec("ls : les pastilles ne sont pas celles attendues");
  return conforme;
}

bool Scenario::listerLeDossier() {
  recit_.etape("ls : chaque élément avec sa pastille");
  return lister(true);
}

bool Scenario::changerUnFichier() {
  const std::string chemin = this->chemin(fichierChange);
  recit_.etape("Un fichier change : " + std::string(fichierChange) +
               " passe « En cours », puis revient « À jour »");
  const std::size_t depuis = lignesDuFinder();
  // depuis is taken before the write, so an "en-cours" badge that comes quickly is not missed.
  if (!ecrireFichier(chemin, "une ligne de plus\n", true)) {
    recit_.echec(entreGuillemets(chemin) + " : " + texteDeLErreur(errno));
    return false;
  }
  std::size_t enCours = 0;
  // Builds a predicate that looks from index apres for the first "pastille" effect on this file
  // with this identifier, and stores that index + 1 in ou. If "en-cours" is found at index 12,
  // enCours becomes 13 and "a-jour" is looked for from 13 on.
  const auto pastillePosee = [&](std::string_view identifiant, std::size_t apres, std::size_t& ou) {
    return [&, identifiant, apres](const Observations& vus) {
      for (std::size_t i = apres; i < vus.finder.size(); ++i) {
        const LigneDuFinder& l = vus.finder[i];
        if (l.genre == LigneDuFinder::Genre::effet && l.mot == "pastille" && l.chemin == chemin &&
            l.identifiant == identifiant) {
          ou = i + 1;
          return true;
        }
      }
      return false;
    };
  };
  if (!attendre("la pastille « en-cours » poussée", depuis,
                pastillePosee("en-cours", depuis, enCours))) {
    return false;
  }
  recit_.constat(std::string(fichierChange) + " : " + libelle("en-cours"));
  std::size_t aJour = 0;
  // Starting from enCours means an "a-jour" line older than the "en-cours" one cannot satisfy this
  // wait.
  if (!attendre("le retour à « a-jour »", enCours, pastillePosee("a-jour", enCours, aJour))) {
    return false;
  }
  recit_.constat(std::string(fichierChange) + " : " + libelle("a-jour"));
  return true;
}

bool Scenario::quitterLApplication() {
  recit_.etape(
      "L'application quitte : le lien se coupe, les pastilles s'effacent, l'extension "
      "réessaie");
  const std::size_t depuis = lignesDuFinder();
  const std::size_t depuisLApplication = lignesDeLApplication();
  // signaler gives false once the process has been reaped.
  if (!application_ || !application_->signaler(SIGTERM)) {
    recit_.echec("l'application ne tourne plus");
    return false;
  }
  // The line is looked for among the application's lines from depuisLApplication on, while the
  // wait itself is indexed on the Finder's lines.
  if (!attendre("« Mirune arrêtée »", depuis, [&](const Observations& vus) {
        return ligneDepuis(vus.application, depuisLApplication, "Mirune arrêtée");
      })) {
    return false;
  }
  application_->attendreLaFin(Horloge::now() + reglages_.delai);
  // arreter signals only if the process has not ended yet, then reaps it. Its -1 for "not reaped"
  // fails sortieNormale.
  const int statut = application_->arreter();
  recit_.constat("l'application est sortie (" + decrireStatut(statut) + ")");
  if (!sortieNormale(statut)) {
    recit_.echec("l'application ne s'est pas arrêtée proprement");
    return false;
  }
  if (!attendreLaCoupure()) return false;
  const std::string absente = EtatDuLien::priseAbsente().phrase();
  // After the cut, the extension must log that it retries and finds no socket.
  return attendre("un nouvel essai de l'extension", depuis, [&](const Observations& vus) {
    return phraseDuJournal(vus.finder, depuis, absente) != nullptr;
  });
}

bool Scenario::attendreLaCoupure() {
  // From the link's last "relié" on, every badge was set; once cut, each is cleared.
  const std::string relie = EtatDuLien::relie().phrase();
  const std::string coupe = EtatDuLien::coupe().phrase();
  std::size_t depuisLeLien = 0;
  {
    VerrouTenu tenu(verrou_);
    // Counts down from size to 1 and reads i - 1, which avoids unsigned underflow. depuisLeLien
    // becomes the index after the latest "relié" journal line, or stays 0 if there is none.
    for (std::size_t i = observations_.finder.size(); i > 0; --i) {
      const LigneDuFinder& l = observations_.finder[i - 1];
      if (l.genre == LigneDuFinder::Genre::effet && l.mot == "journal" && l.phrase == relie) {
        depuisLeLien = i;
        break;
      }
    }
  }
  if (!attendre("« " + coupe + " »", depuisLeLien, [&](const Observations& vus) {
        return phraseDuJournal(vus.finder, depuisLeLien, coupe) != nullptr;
      })) {
    return false;
  }
  // Every item of the table needs an entry among the badges seen since the link, and that entry
  // must be empty.
  if (!attendre("toutes les pastilles effacées", depuisLeLien, [&](const Observations& vus) {
        const auto pastilles = pastillesDepuis(vus.finder, depuisLeLien);
        return std::all_of(std::begin(elementsDeDemo), std::end(elementsDeDemo),
                           [&](const ElementDeDemo& element) {
                             const auto trouve = pastilles.find(chemin(element.nom));
                             return trouve != pastilles.end() && trouve->second.empty();
                           });
      })) {
    return false;
  }
  recit_.constat(std::to_string(std::size(elementsDeDemo)) + " pastilles effacées");
  return true;
}

bool Scenario::ouvrirLApplicationParUnGeste() {
  const std::string chemin = this->chemin(fichierDuGeste);
  recit_.etape("Clic droit sur " + std::string(fichierDuGeste) +
               " pendant que l'application est fermée : l'extension l'ouvre, et le geste "
               "lui parvient");
  // Kept in a member, because retrouverLesPastilles counts the returning badges from this point.
  depuisLeGeste_ = lignesDuFinder();
  const std::size_t depuisLApplication = lignesDeLApplication();
  // A menu request of genre 0 for the one selected path, with no target.
  std::string ligne = R"({"commande":"menu","genre":0,"selection":[)";
  json::ecrireChaine(ligne, chemin);
  ligne += R"(],"cible":null})";
  if (!commande(ligne)) return false;
  LigneDuFinder menu;
  if (!attendre("le menu", depuisLeGeste_, [&](const Observations& vus) {
        const LigneDuFinder* trouve = resultat(vus.finder, depuisLeGeste_);
        if (trouve != nullptr) menu = *trouve;
        return trouve != nullptr;
      })) {
    return false;
  }
  // 0 remains when no article has exactly the title articleDuGeste.
  std::int64_t numero = 0;
  if (menu.mot == "menu" && menu.articles) {
    for (const auto& article : *menu.articles) {
      recit_.constat(std::to_string(article.numero) + ". " + article.titre);
      if (article.titre == articleDuGeste) numero = article.numero;
    }
  }
  if (numero == 0) {
    recit_.echec("le menu n'a pas l'article « " + std::string(articleDuGeste) + " »");
    return false;
  }
  // Taken before the choice is sent, so the menu's own result line is not taken for the choice's.
  const std::size_t avantLeChoix = lignesDuFinder();
  if (!commande(R"({"commande":"choisir","article":)" + std::to_string(numero) + "}")) return false;
  LigneDuFinder choix;
  if (!attendre("le choix", avantLeChoix, [&](const Observations& vus) {
        const LigneDuFinder* trouve = resultat(vus.finder, avantLeChoix);
        if (trouve != nullptr) choix = *trouve;
        return trouve != nullptr;
      })) {
    return false;
  }
  if (choix.mot != "choisi") {
    recit_.echec("choisir : " + choix.raison);
    return false;
  }
  recit_.constat("« " + choix.titre + " » choisi");

  const std::string ecoute = "Mirune écoute sur " + entreGuillemets(prise_);
  // A new listening line in the application's log shows that the extension started an instance.
  if (!attendre("l'application ouverte par l'extension", avantLeChoix,
                [&](const Observations& vus) {
                  return ligneDepuis(vus.application, depuisLApplication, ecoute, true);
                })) {
    return false;
  }
  // The pid is kept only when exactly one process runs from the bundle's executable; otherwise
  // pidRouverte_ is left unchanged.
  const std::vector<pid_t> lancees = processusLancesDepuis(executable_);
  if (lancees.size() == 1) {
    pidRouverte_ = lancees.front();
    recit_.constat("l'application tourne de nouveau, depuis son bundle (processus " +
                   std::to_string(pidRouverte_) + ")");
  }
  const std::string relie = EtatDuLien::relie().phrase();
  // The line the application must write on receiving the gesture: the share link computed for the
  // path, followed by the path.
  const std::string lien =
      "lien de partage : " + Application::lienDePartage(chemin) + " (" + chemin + ")";
  return attendre("le lien rétabli", avantLeChoix,
                  [&](const Observations& vus) {
                    return phraseDuJournal(vus.finder, avantLeChoix, relie) != nullptr;
                  }) &&
         attendre("le geste reçu par l'application", avantLeChoix, [&](const Observations& vus) {
           return ligneDepuis(vus.application, depuisLApplication, lien);
         });
}

bool Scenario::retrouverLesPastilles() {
  recit_.etape("Les pastilles reviennent");
  if (!attendre("chaque pastille de retour", depuisLeGeste_, [&](const Observations& vus) {
        const auto pastilles = pastillesDepuis(vus.finder, depuisLeGeste_);
        return std::all_of(std::begin(elementsDeDemo), std::end(elementsDeDemo),
                           [&](const ElementDeDemo& element) {
                             const auto trouve = pastilles.find(chemin(element.nom));
                             return trouve != pastilles.end() && trouve->second == element.pastille;
                           });
      })) {
    return false;
  }
  return lister(true);
}

bool Scenario::revenirALApplication() {
  depuisLeGeste_ = lignesDuFinder();
  // depuisLeGeste_ is moved to now, so only the badges set after this new start count. Then come
  // the start, the linked phrase and the returning badges, each only if the previous one
  // succeeded.
  return demarrerLApplication() && attendreLaPhrase(EtatDuLien::relie().phrase(), depuisLeGeste_) &&
         retrouverLesPastilles();
}

bool Scenario::remplacerLApplication() {
  recit_.etape(
      "L'application ouverte par l'extension, son programme remplacé sur le disque, s'arrête "
      "d'elle-même ; celle du bundle démarre, comme après une mise à jour");
  const std::string disparu(phraseDuProgrammeDisparu);
  if (!attendre(
          "« " + disparu + " » puis « Mirune arrêtée »", lignesDuFinder(),
          [&](const Observations& vus) {
            // The search covers every application line from the first one, and "Mirune arrêtée"
            // must come at or after the first occurrence of the vanished-program phrase.
            const auto trouvee = std::find(vus.application.begin(), vus.application.end(), disparu);
            return trouvee != vus.application.end() &&
                   ligneDepuis(vus.application,
                               static_cast<std::size_t>(trouvee - vus.application.begin()),
                               "Mirune arrêtée");
          },
          false, true)) {  // the new extension may meet it first, and refuse it
    return false;
  }
  // Reaped here when it came to this process, the reaper (its extension ended first);
  // otherwise by the extension that opened it, if it ended while that one still ran.
  if (pidRouverte_ != 0) {
    const Descripteur pidfd = ouvrirPidfd(pidRouverte_);
    pollfd attente{pidfd.get(), POLLIN, 0};
    // When a pidfd can be opened, poll waits up to reglages_.delai for it to become readable,
    // which happens when the process ends. A timeout or an error means it still runs.
    if (pidfd.valide() && ::poll(&attente, 1, static_cast<int>(reglages_.delai.count())) <= 0) {
      recit_.echec("l'application ouverte par l'extension tourne encore");
      return false;
    }
    int statut = 0;
    // WNOHANG succeeds only when this process is the one that can reap it; otherwise nothing is
    // reported here.
    if (pidfd.valide() && ::waitpid(pidRouverte_, &statut, WNOHANG) == pidRouverte_) {
      recit_.constat("l'application ouverte par l'extension (processus " +
                     std::to_string(pidRouverte_) + ") est sortie (" + decrireStatut(statut) + ")");
      if (!sortieNormale(statut)) {
        recit_.echec("l'application ne s'est pas arrêtée proprement");
        return false;
      }
    }
    // Cleared so that terminer does not require this process to be reaped there.
    pidRouverte_ = 0;
  }
  return revenirALApplication();
}

bool Scenario::terminer() {
  recit_.etape("Fin : le Finder quitte, l'extension s'arrête avec lui, l'application aussi");
  const std::size_t depuis = lignesDuFinder();
  const std::size_t depuisLApplication = lignesDeLApplication();
  // A failed send makes the result unclean, but the shutdown steps still run.
  bool propre = commande(R"({"commande":"quitter"})");
  if (finder_) {
    // Closing its input after the quit command gives the Finder end of input as well.
    finder_->fermerLEntree();
    propre = attendre(
                 "la fin de l'extension demandée par le Finder", depuis,
                 [&](const Observations& vus) {
                   return trouver(vus.finder, depuis, [](const LigneDuFinder& l) {
                            return l.genre == LigneDuFinder::Genre::evenement && l.mot == "fin";
                          }) != nullptr;
                 },
                 true) &&
             propre;
    finder_->attendreLaFin(Horloge::now() + reglages_.delai);
    const int statut = finder_->arreter();
    recit_.constat("le Finder en terminal est sorti (" + decrireStatut(statut) + ")");
    {
      VerrouTenu tenu(verrou_);
      const LigneDuFinder* fin = trouver(observations_.finder, depuis, [](const LigneDuFinder& l) {
        return l.genre == LigneDuFinder::Genre::evenement && l.mot == "fin";
      });
      // observations_ is written on the reader threads, hence the lock. A clean end needs a "fin"
      // event that was expected and has code 0.
      propre = propre && fin != nullptr && fin->attendue && fin->code == 0;
    }
    propre = sortieNormale(statut) && propre;
    if (!propre) recit_.echec("le Finder ou l'extension ne s'est pas arrêté proprement");
  }
  std::optional<int> statutDeLExtension;
  propre = attendreLaFinDeLExtension(statutDeLExtension) && propre;

  // The map holds only the processes this call managed to reap; others it stopped are missing from
  // it.
  const auto statuts = arreterLesProcessusLancesDepuis(executable_, Enfant::delaiDArret);
  for (const auto& [pid, statut] : statuts) {
    recit_.constat("l'application ouverte par l'extension (processus " + std::to_string(pid) +
                   ") est sortie (" + decrireStatut(statut) + ")");
    if (!sortieNormale(statut)) {
      recit_.echec("l'application ne s'est pas arrêtée proprement");
      propre = false;
    }
  }
  // An instance opened by the gesture and never cleared must be among those reaped here.
  if (pidRouverte_ != 0 && !statuts.contains(pidRouverte_)) {
    recit_.echec("l'application ouverte par l'extension n'a pas été récoltée ici");
    propre = false;
  }
  // The wait sits left of &&, so it still runs after an earlier failure.
  propre = attendre(
               "« Mirune arrêtée »", depuis,
               [&](const Observations& vus) {
                 return ligneDepuis(vus.application, depuisLApplication, "Mirune arrêtée");
               },
               true) &&
           propre;

  std::vector<std::string> restes = arreterTout();
  struct stat etat {};
  // lstat does not follow a link, so even a dangling socket path still counts as left behind.
  if (::lstat(prise_.c_str(), &etat) == 0) {
    restes.push_back("la prise " + entreGuillemets(prise_) + " est restée dans le conteneur");
  }
  for (const std::string& reste : restes) recit_.echec(reste);
  if (restes.empty()) {
    recit_.constat(
        "rien ne reste : aucun processus lancé depuis le bundle, aucune prise dans le "
        "conteneur");
  }
  return propre && restes.empty();
}

}  // namespace mirune::demo
