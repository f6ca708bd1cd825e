#include "packaging/scenario.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/application.h"
#include "link/etat_du_lien.h"
#include "packaging/installation.h"
#include "packaging/reservation_du_conteneur.h"
#include "platform/bundle.h"
#include "platform/ecriture_json.h"
#include "platform/jeton_pair.h"
#include "platform/texte.h"

namespace mirune::demo {
namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The demo folder: one item for each badge the application gives (app/etats.h).
struct ElementDeDemo {
  std::string_view nom;
  bool dossier;
  std::string_view pastille;
};
constexpr ElementDeDemo elementsDeDemo[] = {
    {"archives.pause", true, "arretee"},      // a name ending with ".pause"
    {"budget.conflit.ods", false, "a-vous"},  // ".conflit" in the name
    {"notes.txt", false, "a-jour"},
    {"photos.attente", false, "en-attente"},  // a name ending with ".attente"
    {"projets", true, "a-jour"},
    {"rapport.odt", false, "a-jour"},
};
constexpr std::string_view fichierChange = "rapport.odt";
constexpr std::string_view fichierDuGeste = "notes.txt";
constexpr std::string_view articleDuGeste = "Copier le lien de partage";

std::string entreGuillemets(std::string_view texte) { return "« " + std::string(texte) + " »"; }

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

// The badge each path carries according to the Finder's lines from `depuis` on (the last
// one set wins; "" for a badge removed).
std::map<std::string, std::string> pastillesDepuis(const std::vector<LigneDuFinder>& lignes,
                                                   std::size_t depuis) {
  std::map<std::string, std::string> pastilles;
  for (std::size_t i = depuis; i < lignes.size(); ++i) {
    const LigneDuFinder& ligne = lignes[i];
    if (ligne.genre == LigneDuFinder::Genre::effet && ligne.mot == "pastille") {
      pastilles[ligne.chemin] = ligne.identifiant;
    }
  }
  return pastilles;
}

// The first line from `depuis` on that satisfies `critere`, or nullptr.
template <typename Critere>
const LigneDuFinder* trouver(const std::vector<LigneDuFinder>& lignes, std::size_t depuis,
                             Critere critere) {
  for (std::size_t i = depuis; i < lignes.size(); ++i) {
    if (critere(lignes[i])) return &lignes[i];
  }
  return nullptr;
}

const LigneDuFinder* phraseDuJournal(const std::vector<LigneDuFinder>& lignes, std::size_t depuis,
                                     std::string_view phrase, bool prefixe = false) {
  return trouver(lignes, depuis, [&](const LigneDuFinder& ligne) {
    return ligne.genre == LigneDuFinder::Genre::effet && ligne.mot == "journal" &&
           (prefixe ? ligne.phrase.starts_with(phrase) : ligne.phrase == phrase);
  });
}

const LigneDuFinder* resultat(const std::vector<LigneDuFinder>& lignes, std::size_t depuis) {
  return trouver(lignes, depuis, [](const LigneDuFinder& ligne) {
    return ligne.genre == LigneDuFinder::Genre::resultat;
  });
}

bool ligneDepuis(const std::vector<std::string>& lignes, std::size_t depuis,
                 std::string_view attendue, bool prefixe = false) {
  return std::any_of(lignes.begin() + static_cast<std::ptrdiff_t>(depuis), lignes.end(),
                     [&](const std::string& ligne) {
                       return prefixe ? ligne.starts_with(attendue) : ligne == attendue;
                     });
}

bool termine(const Descripteur& pidfd) {
  pollfd attente{pidfd.get(), POLLIN, 0};
  return ::poll(&attente, 1, 0) > 0;
}

}  // namespace

std::optional<std::string> obstacleSurCetteMachine() {
  int paire[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) {
    return std::string("socketpair : ") + std::strerror(errno);
  }
  const Descripteur un(paire[0]);
  const Descripteur autre(paire[1]);
  if (lireJetonDuPair(un.get())) return std::nullopt;
  utsname systeme{};
  ::uname(&systeme);
  return std::string("ce noyau (Linux ") + systeme.release +
         ") ne donne pas le pidfd du pair d'une prise (SO_PEERPIDFD, Linux 6.5 et après) : "
         "l'extension y refuse toute application, par conception";
}

Scenario::Scenario(ReglagesDuScenario reglages, Recit& recit)
    : reglages_(std::move(reglages)),
      recit_(recit),
      executable_(reglages_.application + "/Contents/MacOS/Mirune"),
      extension_(reglages_.application + "/Contents/PlugIns/MiruneFinder.appex"),
      prise_(reglages_.conteneur + "/finder.sock") {
  devenirLeRecuperateur();
}

Scenario::~Scenario() { arreterTout(); }

bool Scenario::jouer() {
  const bool vu = preparerLeDossier() && demarrerLApplication() && demarrerLeFinder() &&
                  listerLeDossier() && changerUnFichier() && quitterLApplication() &&
                  ouvrirLApplicationParUnGeste() && retrouverLesPastilles() && terminer();
  if (!vu) {
    for (const std::string& reste : arreterTout()) recit_.echec(reste);
  }
  return vu;
}

// --- Observations -------------------------------------------------------------------

void Scenario::surLigneDuFinder(std::string texte) {
  LigneDuFinder ligne = lireLigneDuFinder(texte);
  const LigneDuFinder::Genre genre = ligne.genre;
  const std::string mot = ligne.mot;
  std::string niveau, phrase, raison;
  std::optional<std::int64_t> code, signal;
  bool attendue = false;
  {
    VerrouTenu tenu(verrou_);
    if (genre == LigneDuFinder::Genre::effet && mot == "image") {
      observations_.libelles[ligne.identifiant] = ligne.libelle;
    }
    if (genre == LigneDuFinder::Genre::evenement && mot == "fin") {
      observations_.finDuFinder = true;
    }
    niveau = ligne.niveau;
    phrase = ligne.phrase;
    raison = ligne.raison;
    code = ligne.code;
    signal = ligne.signal;
    attendue = ligne.attendue;
    observations_.finder.push_back(std::move(ligne));
    changement_.reveillerTous();
  }
  if (genre == LigneDuFinder::Genre::effet && mot == "journal") {
    recit_.journal(niveau, phrase);
  } else if (genre == LigneDuFinder::Genre::evenement && mot == "fin") {
    recit_.constat(std::string("le Finder voit l'extension finir (") +
                   (code ? "code " + std::to_string(*code) : "signal " + std::to_string(*signal)) +
                   (attendue ? ", à sa demande)" : ", sans l'avoir demandé)"));
  } else if (genre == LigneDuFinder::Genre::evenement) {
    recit_.diagnostic("finder-terminal", texte);
  } else if (genre == LigneDuFinder::Genre::illisible) {
    recit_.diagnostic("finder-terminal, ligne illisible", texte);
  }
}

void Scenario::surLigneDeLApplication(std::string ligne) {
  {
    VerrouTenu tenu(verrou_);
    observations_.application.push_back(ligne);
    changement_.reveillerTous();
  }
  recit_.application(ligne);
}

std::size_t Scenario::lignesDuFinder() const {
  VerrouTenu tenu(verrou_);
  return observations_.finder.size();
}

std::size_t Scenario::lignesDeLApplication() const {
  VerrouTenu tenu(verrou_);
  return observations_.application.size();
}

std::string Scenario::libelle(const std::string& identifiant) const {
  if (identifiant.empty()) return "(aucune)";
  VerrouTenu tenu(verrou_);
  const auto trouve = observations_.libelles.find(identifiant);
  return trouve == observations_.libelles.end() ? identifiant : trouve->second;
}

void Scenario::interrompre() {
  VerrouTenu tenu(verrou_);
  interrompu_ = true;
  changement_.reveillerTous();
}

bool Scenario::attendre(std::string_view quoi, std::size_t depuis, const Critere& critere,
                        bool finAdmise, bool erreursAdmises) {
  const auto echeance = Horloge::now() + reglages_.delai;
  std::string raison;
  {
    VerrouTenu tenu(verrou_);
    for (;;) {
      if (critere(observations_)) return true;
      if (interrompu_) {
        raison = "interrompu";
        break;
      }
      if (!erreursAdmises) {
        const LigneDuFinder* erreur =
            trouver(observations_.finder, depuis, [](const LigneDuFinder& ligne) {
              return ligne.genre == LigneDuFinder::Genre::effet && ligne.mot == "journal" &&
                     ligne.niveau == "erreur";
            });
        if (erreur != nullptr) {
          raison = "l'extension a écrit une erreur : " + erreur->phrase;
          break;
        }
      }
      // The Finder's end is seen by its last line, or by its process (a pidfd, polled
      // at each wake-up: this runs on the owner's thread, which owns the Finder).
      if (!finAdmise &&
          (observations_.finDuFinder || (finder_ && finder_->attendreLaFin(Horloge::now())))) {
        raison = "le Finder en terminal s'est arrêté";
        break;
      }
      const auto maintenant = Horloge::now();
      if (maintenant >= echeance) {
        raison = "rien après " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(reglages_.delai).count()) +
                 " s";
        break;
      }
      changement_.attendreJusqua(verrou_, std::min(echeance, maintenant + 250ms));
    }
  }
  recit_.echec(std::string(quoi) + " : pas vu (" + raison + ")");
  return false;
}

bool Scenario::commande(const std::string& ligne) {
  if (finder_ && finder_->ecrire(ligne + "\n")) return true;
  recit_.echec("le Finder en terminal ne reçoit plus de commandes");
  return false;
}

// --- The steps ----------------------------------------------------------------------

bool Scenario::preparerLeDossier() {
  const std::string dossier = reglages_.dossierDeTravail + "/Mirune";
  if (::mkdir(dossier.c_str(), 0700) != 0) {
    recit_.echec("dossier de démonstration " + entreGuillemets(dossier) + " : " +
                 std::strerror(errno));
    return false;
  }
  std::unique_ptr<char, decltype(&::free)> reel(::realpath(dossier.c_str(), nullptr), &::free);
  if (!reel) {
    recit_.echec("dossier de démonstration introuvable : " + entreGuillemets(dossier));
    return false;
  }
  dossier_ = reel.get();
  recit_.etape("Un dossier de démonstration, un élément par pastille : " + dossier_);
  for (const ElementDeDemo& element : elementsDeDemo) {
    const std::string chemin = this->chemin(element.nom);
    const bool fait = element.dossier
                          ? ::mkdir(chemin.c_str(), 0700) == 0 &&
                                ecrireFichier(chemin + "/lisez-moi.txt", "Mirune\n", false)
                          : ecrireFichier(chemin, "Mirune, démonstration\n", false);
    if (!fait) {
      recit_.echec(entreGuillemets(chemin) + " : " + std::strerror(errno));
      return false;
    }
    recit_.constat(std::string(element.nom) + (element.dossier ? "/" : ""));
  }
  return true;
}

bool Scenario::demarrerLApplication() {
  recit_.etape("L'application démarre sur ce dossier, depuis son bundle " +
               entreGuillemets(reglages_.application));
  // Its lines are read in its log, where the instance the extension opens writes too.
  journal_ = std::make_unique<SuiviDuJournal>(
      reglages_.conteneur, [this](std::string ligne) { surLigneDeLApplication(std::move(ligne)); });
  const std::size_t depuis = lignesDeLApplication();
  LancementDEnfant lancement;
  lancement.arguments = {executable_, "--racine", dossier_};
  lancement.surErreur = [this](std::string ligne) { recit_.diagnostic("Mirune", ligne); };
  auto lancee = Enfant::lancer(std::move(lancement));
  if (auto* raison = std::get_if<std::string>(&lancee)) {
    recit_.echec(*raison);
    return false;
  }
  application_ = std::move(std::get<std::unique_ptr<Enfant>>(lancee));
  const std::string ecoute = "Mirune écoute sur " + entreGuillemets(prise_);
  bool finie = false;
  const bool vu = attendre("l'application à l'écoute", depuis, [&](const Observations& vus) {
    finie = application_->attendreLaFin(Horloge::now());
    return finie || ligneDepuis(vus.application, depuis, ecoute, true);
  });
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
  pidfdExtension_ = Descripteur(static_cast<int>(::syscall(SYS_pidfd_open, pidExtension_, 0)));
  recit_.constat("l'extension tourne (processus " + std::to_string(pidExtension_) + ")");

  const auto bundle = Bundle::ouvrir(extension_);
  const std::string version =
      bundle ? bundle->valeurTexte("CFBundleShortVersionString").value_or("?") : "?";
  const std::string lancee =
      "extension " + version + " lancée : 1 dossier(s) synchronisé(s) lu(s), ";
  const std::string relie = EtatDuLien::relie().phrase();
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
  if (liste.mot != "ls") {
    recit_.echec("ls : " + liste.raison);
    return false;
  }
  bool conforme = liste.elements.size() == std::size(elementsDeDemo);
  for (std::size_t i = 0; conforme && i < liste.elements.size(); ++i) {
    const auto& element = liste.elements[i];
    const std::string attendue = attendues ? std::string(elementsDeDemo[i].pastille) : "";
    conforme = element.nom == elementsDeDemo[i].nom && element.pastille.value_or("") == attendue;
  }
  for (const auto& element : liste.elements) {
    const std::string etiquette = element.libelle.value_or(element.pastille.value_or("—"));
    const std::size_t largeur = nombreDeCaracteres(etiquette);
    recit_.constat(etiquette + std::string(largeur < 13 ? 13 - largeur : 1, ' ') + element.nom);
  }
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
  if (!ecrireFichier(chemin, "une ligne de plus\n", true)) {
    recit_.echec(entreGuillemets(chemin) + " : " + std::strerror(errno));
    return false;
  }
  std::size_t enCours = 0;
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
  if (!application_ || !application_->signaler(SIGTERM)) {
    recit_.echec("l'application ne tourne plus");
    return false;
  }
  if (!attendre("« Mirune arrêtée »", depuis, [&](const Observations& vus) {
        return ligneDepuis(vus.application, depuisLApplication, "Mirune arrêtée");
      })) {
    return false;
  }
  application_->attendreLaFin(Horloge::now() + reglages_.delai);
  const int statut = application_->arreter();
  recit_.constat("l'application est sortie (" + decrireStatut(statut) + ")");
  if (!sortieNormale(statut)) {
    recit_.echec("l'application ne s'est pas arrêtée proprement");
    return false;
  }
  if (!attendreLaCoupure()) return false;
  const std::string absente = EtatDuLien::priseAbsente().phrase();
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
  depuisLeGeste_ = lignesDuFinder();
  const std::size_t depuisLApplication = lignesDeLApplication();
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
  if (!attendre("l'application ouverte par l'extension", avantLeChoix,
                [&](const Observations& vus) {
                  return ligneDepuis(vus.application, depuisLApplication, ecoute, true);
                })) {
    return false;
  }
  const std::vector<pid_t> lancees = processusLancesDepuis(executable_);
  if (lancees.size() == 1) {
    pidRouverte_ = lancees.front();
    recit_.constat("l'application tourne de nouveau, depuis son bundle (processus " +
                   std::to_string(pidRouverte_) + ")");
  }
  const std::string relie = EtatDuLien::relie().phrase();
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

bool Scenario::terminer() {
  recit_.etape("Fin : le Finder quitte, l'extension s'arrête avec lui, l'application aussi");
  const std::size_t depuis = lignesDuFinder();
  const std::size_t depuisLApplication = lignesDeLApplication();
  bool propre = commande(R"({"commande":"quitter"})");
  if (finder_) {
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
      propre = propre && fin != nullptr && fin->attendue && fin->code == 0;
    }
    propre = sortieNormale(statut) && propre;
    if (!propre) recit_.echec("le Finder ou l'extension ne s'est pas arrêté proprement");
  }
  std::optional<int> statutDeLExtension;
  propre = attendreLaFinDeLExtension(statutDeLExtension) && propre;

  const auto statuts = arreterLesProcessusLancesDepuis(executable_, Enfant::delaiDArret);
  for (const auto& [pid, statut] : statuts) {
    recit_.constat("l'application ouverte par l'extension (processus " + std::to_string(pid) +
                   ") est sortie (" + decrireStatut(statut) + ")");
    if (!sortieNormale(statut)) {
      recit_.echec("l'application ne s'est pas arrêtée proprement");
      propre = false;
    }
  }
  if (pidRouverte_ != 0 && !statuts.contains(pidRouverte_)) {
    recit_.echec("l'application ouverte par l'extension n'a pas été récoltée ici");
    propre = false;
  }
  propre = attendre(
               "« Mirune arrêtée »", depuis,
               [&](const Observations& vus) {
                 return ligneDepuis(vus.application, depuisLApplication, "Mirune arrêtée");
               },
               true) &&
           propre;

  std::vector<std::string> restes = arreterTout();
  struct stat etat {};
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

// --- Stopping and checking ------------------------------------------------------------

pid_t Scenario::pidDuFinder() const { return finder_ ? finder_->pid() : 0; }

pid_t Scenario::pidDeLApplication() const { return application_ ? application_->pid() : 0; }

bool Scenario::attendreLaFinDeLExtension(std::optional<int>& statut) {
  if (!pidfdExtension_.valide()) return true;
  pollfd attente{pidfdExtension_.get(), POLLIN, 0};
  const int delai = static_cast<int>(reglages_.delai.count());
  if (::poll(&attente, 1, delai) <= 0) {
    recit_.echec("l'extension (processus " + std::to_string(pidExtension_) +
                 ") tourne encore sans son hôte");
    return false;
  }
  int etat = 0;
  // Reaped here only when it came to this process, the reaper of orphans.
  if (::waitpid(pidExtension_, &etat, WNOHANG) == pidExtension_) statut = etat;
  pidfdExtension_.fermer();
  return true;
}

bool Scenario::attendreLaFinInattendueDeLExtension(int signal) {
  const std::size_t depuis = 0;
  if (!attendre(
          "la fin inattendue de l'extension", depuis,
          [&](const Observations& vus) {
            return trouver(vus.finder, depuis, [&](const LigneDuFinder& l) {
                     return l.genre == LigneDuFinder::Genre::evenement && l.mot == "fin" &&
                            !l.attendue && l.signal == signal;
                   }) != nullptr;
          },
          true)) {
    return false;
  }
  if (!finder_ || !finder_->attendreLaFin(Horloge::now() + reglages_.delai)) {
    recit_.echec("le Finder en terminal ne s'arrête pas après son extension");
    return false;
  }
  const int statut = finder_->arreter();
  recit_.constat("le Finder en terminal est sorti (" + decrireStatut(statut) + ")");
  return WIFEXITED(statut) && WEXITSTATUS(statut) == 3;
}

std::vector<std::string> Scenario::arreterTout() {
  if (!arrete_) {
    arrete_ = true;
    if (finder_) {
      // Asked first, as a user would; the extension ends with its channel.
      if (!finder_->attendreLaFin(Horloge::now())) {
        finder_->ecrire("{\"commande\":\"quitter\"}\n");
        finder_->fermerLEntree();
        finder_->attendreLaFin(Horloge::now() + Enfant::delaiDArret);
      }
      finder_->arreter();
    }
    if (pidfdExtension_.valide()) {
      pollfd attente{pidfdExtension_.get(), POLLIN, 0};
      if (::poll(&attente, 1, static_cast<int>(Enfant::delaiDArret.count())) <= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfdExtension_.get(), SIGKILL, nullptr, 0);
        ::poll(&attente, 1, static_cast<int>(Enfant::delaiDArret.count()));
      }
      ::waitpid(pidExtension_, nullptr, WNOHANG);
    }
    if (application_) application_->arreter();
    arreterLesProcessusLancesDepuis(reglages_.application, Enfant::delaiDArret);
    journal_.reset();  // after the applications, so that their last lines are read
  }
  return resteDesProcessus();
}

std::vector<std::string> Scenario::resteDesProcessus() {
  std::vector<std::string> restes;
  for (const pid_t pid : processusLancesDepuis(reglages_.application)) {
    restes.push_back("un processus tourne encore depuis le bundle : " + std::to_string(pid));
  }
  if (finder_ && !finder_->attendreLaFin(Horloge::now())) {
    restes.push_back("le Finder en terminal tourne encore : " + std::to_string(finder_->pid()));
  }
  if (pidfdExtension_.valide() && !termine(pidfdExtension_)) {
    restes.push_back("l'extension tourne encore : " + std::to_string(pidExtension_));
  }
  if (const auto pid = programmeALEcoute(prise_)) {
    restes.push_back("un programme écoute encore sur " + entreGuillemets(prise_) + " : " +
                     std::to_string(*pid));
  }
  // A child that ended but was not reaped would stay as a zombie.
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    restes.push_back("un processus fini n'a pas été récolté : " + std::to_string(info.si_pid));
  }
  return restes;
}

}  // namespace mirune::demo
