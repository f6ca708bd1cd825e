// finder-terminal: a file manager in a terminal that hosts a Finder extension.
//
//   finder-terminal [--json] [--attente <ms>] [--calme <ms>] [--remise <ms>]
//                   [--extension <bundle.appex>] [<commande> <arguments>...]
//
// Without --extension, the installed extension, else the one built beside the program
// (hosts/terminal/extension_par_defaut.h); which one it took is said on standard error.
// With a command (see hosts/terminal/commande.h), runs it and ends. With --json and no
// command, reads one JSON command per line on standard input until its end or
// {"commande":"quitter"}, and writes every call, effect, outcome and event as JSON lines;
// meanwhile it watches the extension's bundle: replaced on disk (an upgrade), the old
// extension ends, once its gestures reached the application or were reported, and the new
// one starts; removed, the extension ends and so does the host.
// Exit status: 0 when all went well, 1 for a wrong command line, a failed command or a
// gesture the application did not receive, 2 when the extension could not be started,
// 3 when it ended on its own or badly. --help tells all this to its user.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosts/garde/garde_du_bundle.h"
#include "hosts/terminal/commande.h"
#include "hosts/terminal/extension_lancee.h"
#include "hosts/terminal/extension_par_defaut.h"
#include "hosts/terminal/finder_terminal.h"
#include "mirune/version.h"
#include "platform/base/ecriture_json.h"
#include "platform/hote/canal_hote.h"

namespace {

using namespace mirune;
using namespace mirune::hote;

constexpr const char* usage =
    "usage : finder-terminal [--json] [--attente <ms>] [--calme <ms>] [--remise <ms>]\n"
    "                        [--extension <bundle.appex>] [<commande> <arguments>...]\n"
    "        finder-terminal --help | --version\n";

constexpr const char* aide =
    "\n"
    "Un gestionnaire de fichiers en terminal qui fait tourner une extension du Finder\n"
    "(MiruneFinder.appex) dans un processus à elle, comme le Finder : il liste un dossier\n"
    "avec la pastille de chaque élément, ouvre le menu contextuel d'une sélection et en\n"
    "choisit un article. Le protocole entre l'hôte et l'extension est décrit dans\n"
    "docs/hote.md.\n"
    "\n"
    "Commandes (les chemins relatifs partent du dossier courant) :\n"
    "  ls <dossier>                  le dossier, chaque élément avec sa pastille\n"
    "  menu <chemin>...              le menu contextuel d'une sélection\n"
    "  menu --fond <dossier>         celui du fond d'un dossier\n"
    "  menu --barre <dossier>        celui d'un dossier de la barre latérale\n"
    "  menu --outils                 celui de la barre d'outils\n"
    "  choisir <n> <chemin>...       ouvre le menu d'une sélection et choisit son article n,\n"
    "                                puis attend que l'application ait reçu le geste\n"
    "  choisir <n> --fond <dossier>  de même pour le fond d'un dossier\n"
    "  etat                          dossiers surveillés, pastilles connues, éléments badgés\n"
    "\n"
    "Options :\n"
    "  --extension <bundle.appex>  le bundle de l'extension (dans une application :\n"
    "                              Mirune.app/Contents/PlugIns/MiruneFinder.appex) ; sans\n"
    "                              elle, celle installée pour vous\n"
    "                              (~/.local/share/mirune/Mirune.app), sinon pour tous\n"
    "                              (/usr/lib/mirune/Mirune.app), sinon celle de la\n"
    "                              compilation à côté du programme ; celle prise est dite\n"
    "                              sur la sortie d'erreur\n"
    "  --json                      sortie en lignes JSON ; sans commande, lit une commande\n"
    "                              JSON par ligne sur l'entrée standard (docs/hote.md) ;\n"
    "                              un nom qui n'est pas de l'UTF-8 y est écrit avec U+FFFD,\n"
    "                              suivi de ses octets exacts en hexadécimal sous la clé\n"
    "                              « <clé>-octets »\n"
    "  --attente <ms>              ls : attente des pastilles au plus (3000)\n"
    "  --calme <ms>                ls : silence de l'extension qui clôt l'attente (500)\n"
    "  --remise <ms>               choisir : attente de la réception du geste par\n"
    "                              l'application avant de finir (10000)\n"
    "  -h, --help                  cette aide\n"
    "  --version                   la version\n"
    "\n"
    "L'extension reçoit la fin de son hôte quand la commande est faite (ou à la fin de\n"
    "l'entrée standard, ou sur {\"commande\":\"quitter\"}) et s'arrête ; ses phrases de\n"
    "journal vont au journal du système (journalctl SUBSYSTEM=cloud.mirune.bureau.finder).\n"
    "Avec --json sans commande, quand le bundle de l'extension est remplacé sur le disque\n"
    "(une mise à jour), l'hôte arrête l'ancienne extension et lance la nouvelle ; quand il\n"
    "disparaît, il arrête l'extension et s'arrête.\n"
    "\n"
    "Code de sortie : 0 tout s'est bien passé ; 1 ligne de commande fausse, commande\n"
    "échouée ou geste non reçu ; 2 l'extension n'a pas pu être lancée ; 3 l'extension\n"
    "s'est arrêtée d'elle-même ou mal.\n";

bool millisecondes(const std::string& texte, std::chrono::milliseconds& sortie) {
  long long n = 0;
  const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
  if (erreur != std::errc() || fin != texte.data() + texte.size() || n < 0) return false;
  sortie = std::chrono::milliseconds(n);
  return true;
}

std::string cheminDuProgramme() {
  std::string tampon(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", tampon.data(), tampon.size() - 1);
  if (n <= 0) return {};
  tampon.resize(static_cast<std::size_t>(n));
  return tampon;
}

std::string dossierCourant() {
  std::string tampon(4096, '\0');
  if (::getcwd(tampon.data(), tampon.size()) == nullptr) return "/";
  tampon.resize(std::char_traits<char>::length(tampon.c_str()));
  return tampon;
}

// What the bundle watch saw, for the thread that reads the commands: an eventfd to wake
// its poll(), and the change.
class Signal {
 public:
  Signal() : eveil_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  void noter(ChangementDuBundle changement) {
    if (changement == ChangementDuBundle::disparu) disparu_ = true;
    const std::uint64_t un = 1;
    while (::write(eveil_.get(), &un, sizeof un) < 0 && errno == EINTR) {
    }
  }
  int descripteur() const { return eveil_.get(); }
  // The changes seen since the last call: nothing, replaced, or gone.
  std::optional<ChangementDuBundle> prendre() {
    std::uint64_t n = 0;
    if (::read(eveil_.get(), &n, sizeof n) != sizeof n) return std::nullopt;
    return disparu_.exchange(false) ? ChangementDuBundle::disparu : ChangementDuBundle::remplace;
  }

 private:
  Descripteur eveil_;
  std::atomic<bool> disparu_{false};
};

enum class Issue { finie, remplace, disparu };

// The standard input's state, kept from one extension to the next.
struct EntreeDesCommandes {
  DecoupeurDeLignes decoupeur;
  bool finie = false;
};

// Reads JSON commands on standard input until its end, "quitter", the end of the
// extension (which a poll() beside standard input sees at once), or a change of the
// extension's bundle.
Issue lireLesCommandes(ExtensionLancee& extension, FinderTerminal& finder, Sortie& sortie,
                       EntreeDesCommandes& entree, Signal* signal) {
  std::vector<char> tampon(64 * 1024);
  while (!entree.finie) {
    pollfd attentes[3] = {{STDIN_FILENO, POLLIN, 0},
                          {extension.descripteurDeFin(), POLLIN, 0},
                          {signal ? signal->descripteur() : -1, POLLIN, 0}};
    if (::poll(attentes, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return Issue::finie;
    }
    if (attentes[1].revents != 0) return Issue::finie;
    if (attentes[2].revents != 0) {
      if (const auto changement = signal->prendre()) {
        return *changement == ChangementDuBundle::disparu ? Issue::disparu : Issue::remplace;
      }
      continue;
    }
    const ssize_t n = ::read(STDIN_FILENO, tampon.data(), tampon.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      entree.finie = true;
      entree.decoupeur.ajouter("\n");  // a last command without its line feed still counts
    } else {
      entree.decoupeur.ajouter(std::string_view(tampon.data(), static_cast<std::size_t>(n)));
    }
    while (auto ligne = entree.decoupeur.suivante()) {
      if (ligne->texte.empty() && !ligne->tropLongue) continue;
      auto lu = ligne->tropLongue
                    ? std::variant<Commande, std::string>(std::string("ligne trop longue"))
                    : commandeDeLaLigne(ligne->texte);
      if (auto* raison = std::get_if<std::string>(&lu)) {
        std::string erreur = "{\"resultat\":\"erreur\",\"raison\":";
        json::ecrireChaine(erreur, *raison);
        erreur.push_back('}');
        sortie.ligne(erreur);
        continue;
      }
      const Commande& commande = std::get<Commande>(lu);
      if (std::holds_alternative<CommandeQuitter>(commande)) {
        entree.finie = true;
        return Issue::finie;
      }
      finder.executer(commande);
      if (extension.fin()) return Issue::finie;
    }
  }
  return Issue::finie;
}

}  // namespace

int main(int argc, char** argv) {
  ReglagesDuFinder reglages;
  std::string bundle;
  std::vector<std::string> mots;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool suivant = i + 1 < argc;
    if (!mots.empty()) {
      mots.push_back(argument);
    } else if (argument == "--json") {
      reglages.json = true;
    } else if (argument == "--extension" && suivant) {
      bundle = argv[++i];
    } else if (argument == "--attente" && suivant) {
      if (!millisecondes(argv[++i], reglages.attentePastilles)) return std::fputs(usage, stderr), 1;
    } else if (argument == "--calme" && suivant) {
      if (!millisecondes(argv[++i], reglages.calme)) return std::fputs(usage, stderr), 1;
    } else if (argument == "--remise" && suivant) {
      if (!millisecondes(argv[++i], reglages.attenteRemise)) return std::fputs(usage, stderr), 1;
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      std::fputs(aide, stdout);
      return 0;
    } else if (argument == "--version") {
      std::puts("finder-terminal " MIRUNE_VERSION);
      return 0;
    } else if (argument.starts_with("--")) {
      std::fputs(usage, stderr);
      return 1;
    } else {
      mots.push_back(argument);
    }
  }
  if (mots.empty() && !reglages.json) {
    std::fputs(usage, stderr);
    return 1;
  }
  if (bundle.empty()) {
    const std::string executable = cheminDuProgramme();
    const std::optional<ExtensionTrouvee> trouvee = extensionParDefaut(executable);
    if (!trouvee) {
      std::string lieux;
      for (const ExtensionTrouvee& lieu : emplacementsDeLExtension(executable)) {
        lieux += "\n  " + lieu.bundle;
      }
      std::fprintf(stderr,
                   "finder-terminal : aucune extension installée ni compilée à côté ; "
                   "installez Mirune (scripts/paquet.sh) ou donnez-la avec --extension "
                   "<bundle.appex>. Cherchée dans :%s\n",
                   lieux.c_str());
      return 2;
    }
    bundle = trouvee->bundle;
    std::fprintf(stderr, "finder-terminal : extension « %s » (%s)\n", bundle.c_str(),
                 trouvee->provenance.c_str());
  }
  std::vector<Commande> commandes;
  if (!mots.empty()) {
    auto lues = commandesDesMots(mots, dossierCourant());
    if (auto* raison = std::get_if<std::string>(&lues)) {
      std::fprintf(stderr, "finder-terminal : %s\n%s", raison->c_str(), usage);
      return 1;
    }
    commandes = std::get<std::vector<Commande>>(std::move(lues));
  }

  SortieFlux sortie(stdout);
  SortieFlux erreurs(stderr);
  const std::string chemin = absolu(bundle, dossierCourant());
  // Reading commands from standard input, the host lives as long as a file manager does:
  // it follows its extension's bundle through upgrades.
  Signal signal;
  std::unique_ptr<GardeDuBundle> garde;
  if (commandes.empty()) {
    auto surveillance = GardeDuBundle::surveiller(
        chemin, [&signal](ChangementDuBundle changement) { signal.noter(changement); });
    if (auto* raison = std::get_if<std::string>(&surveillance)) {
      std::fprintf(stderr, "finder-terminal : le bundle n'est pas surveillé : %s\n",
                   raison->c_str());
    } else {
      garde = std::move(std::get<std::unique_ptr<GardeDuBundle>>(surveillance));
    }
  }
  EntreeDesCommandes entree;
  std::string dossierMontre;  // by the window, kept when the extension is replaced
  for (;;) {
    auto lancee = ExtensionLancee::lancer(
        chemin, FinderTerminal::observateur(reglages.json ? static_cast<Sortie&>(sortie) : erreurs,
                                            reglages.json));
    if (auto* raison = std::get_if<std::string>(&lancee)) {
      if (reglages.json) {
        std::string ligne = "{\"evenement\":\"lancement-impossible\"";
        ecrireTexte(ligne, "raison", *raison);
        ligne.push_back('}');
        sortie.ligne(ligne);
      }
      std::fprintf(stderr, "finder-terminal : %s\n", raison->c_str());
      return 2;
    }
    ExtensionLancee& extension = *std::get<std::unique_ptr<ExtensionLancee>>(lancee);
    FinderTerminal finder(extension, sortie, erreurs, reglages);
    finder.reprendre(std::exchange(dossierMontre, ""));

    bool reussi = true;
    Issue issue = Issue::finie;
    if (commandes.empty()) {
      issue = lireLesCommandes(extension, finder, sortie, entree, garde ? &signal : nullptr);
    } else {
      for (const Commande& commande : commandes) {
        if (!finder.executer(commande)) {
          reussi = false;
          break;
        }
      }
    }
    // Said before the extension's end, which follows from it.
    if (reglages.json && issue != Issue::finie) {
      sortie.ligne(issue == Issue::remplace ? R"({"evenement":"bundle-remplace"})"
                                            : R"({"evenement":"bundle-disparu"})");
    }
    // A gesture chosen just before an upgrade reaches the application first, or is
    // reported as not received.
    if (!finder.attendreLesGestes()) reussi = false;
    const FinDeLExtension fin = extension.terminer();
    finder.signalerLaFin(fin);
    if (issue == Issue::remplace) {
      dossierMontre = finder.dossierObserve();
      continue;
    }
    if (issue == Issue::disparu) return reussi ? 0 : 1;
    if (!fin.normale()) return 3;
    return reussi ? 0 : 1;
  }
}
