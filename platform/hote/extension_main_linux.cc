// NSExtensionMain on Linux: the channel is a Unix stream socket inherited from the host.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <variant>
#include <vector>

// Under AddressSanitizer, the leak check an ordinary exit would make.
#if defined(__SANITIZE_ADDRESS__)
#define MIRUNE_AVEC_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRUNE_AVEC_LSAN 1
#endif
#endif
#ifndef MIRUNE_AVEC_LSAN
#define MIRUNE_AVEC_LSAN 0
#endif
#if MIRUNE_AVEC_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/base/annotations.h"
#include "platform/base/fichiers.h"
#include "platform/base/journal.h"
#include "platform/base/texte.h"
#include "platform/base/verrou.h"
#include "platform/hote/canal_hote.h"
#include "platform/hote/ecrivain_du_canal.h"
#include "platform/hote/extension_main.h"
#include "platform/hote/menu.h"

namespace mirune {
namespace {

// ---- The registry of principal classes ----------------------------------------------------

struct Registre {
  Verrou verrou;
  std::map<std::string, FabriqueDeClassePrincipale, std::less<>> classes GUARDED_BY(verrou);
};

Registre& registre() {
  // Built on first use, so that registrations from static initialisers of any
  // translation unit find it; never destroyed.
  static Registre& unique = *new Registre;
  return unique;
}

// ---- What the extension sees of the host ------------------------------------------------

// The Finder controller of the extension's process: every effect goes to the host; the
// watched folders are also kept here to be read back; the selection and the clicked
// folder are those the host sent with its latest menu or choice.
//
// Any thread may call. Lock order: verrou_, then the writer's own lock (envoyer never
// blocks), so that the host receives folder settings in the order they were made here.
class ControleurDuCanal final : public FIFinderSyncController {
 public:
  explicit ControleurDuCanal(std::shared_ptr<EcrivainDuCanal> ecrivain)
      : ecrivain_(std::move(ecrivain)) {}

  std::set<std::string> directoryURLs() override {
    VerrouTenu tenu(verrou_);
    return dossiers_;
  }

  void setDirectoryURLs(std::set<std::string> urls) override {
    std::string ligne = ecrireEffet(EffetDossiers{urls});
    VerrouTenu tenu(verrou_);
    dossiers_ = std::move(urls);
    ecrivain_->envoyer(std::move(ligne));
  }

  void setBadgeImage(const NSImage& image, std::string label, std::string identifiant) override {
    ecrivain_->envoyer(ecrireEffet(effetDImage(image, std::move(label), std::move(identifiant))));
  }

  void setBadgeIdentifier(std::string identifiant, std::string url) override {
    ecrivain_->envoyer(ecrireEffet(EffetPastille{std::move(identifiant), std::move(url)}));
  }

  std::optional<std::vector<std::string>> selectedItemURLs() override {
    VerrouTenu tenu(verrou_);
    return contexte_.selection;
  }

  std::optional<std::string> targetedURL() override {
    VerrouTenu tenu(verrou_);
    return contexte_.cible;
  }

  void poserContexte(Contexte contexte) {
    VerrouTenu tenu(verrou_);
    contexte_ = std::move(contexte);
  }

 private:
  const std::shared_ptr<EcrivainDuCanal> ecrivain_;
  Verrou verrou_;
  std::set<std::string> dossiers_ GUARDED_BY(verrou_);
  Contexte contexte_ GUARDED_BY(verrou_);
};

// The log of the extension's process: every sentence still goes where it would go
// without a host, and a copy goes to the host. Never blocks, as a sink must not.
class PuitsDuCanal final : public Puits {
 public:
  PuitsDuCanal(std::shared_ptr<Puits> suivant, std::shared_ptr<EcrivainDuCanal> ecrivain)
      : suivant_(std::move(suivant)), ecrivain_(std::move(ecrivain)) {}

  void ecrire(Entree entree) override {
    ecrivain_->envoyer(ecrireEffet(EffetJournal{entree}));
    suivant_->ecrire(std::move(entree));
  }

 private:
  const std::shared_ptr<Puits> suivant_;
  const std::shared_ptr<EcrivainDuCanal> ecrivain_;
};

// ---- Serving the host ----------------------------------------------------------------------

// How long the effects still queued when the host has closed may take to go out.
constexpr auto delaiDeVidange = std::chrono::seconds(1);
constexpr std::size_t tailleDeLecture = 64 * 1024;

class Service {
 public:
  Service(int fd, ControleurDuCanal& controleur, EcrivainDuCanal& ecrivain)
      : fd_(fd), controleur_(controleur), ecrivain_(ecrivain) {}

  int servir() {
    const auto bundle = Bundle::principal();
    const std::optional<std::string> nom = classePrincipaleDuBundle(*bundle);
    if (!nom) {
      signaler(0,
               "aucune classe principale dans Contents/Info.plist (NSExtension, "
               "NSExtensionPrincipalClass) du bundle « " +
                   bundle->chemin() + " »");
      return 1;
    }
    instance_ = creerClassePrincipale(*nom);
    if (!instance_) {
      signaler(0, "classe principale « " + *nom + " » inconnue de ce programme");
      return 1;
    }
    ecrivain_.envoyer(ecrireEffet(EffetPret{*nom, ::getpid()}));

    const int code = lire();
    dernierMenu_.reset();
    instance_.reset();
    return code;
  }

 private:
  // Reads and delivers the host's calls until the channel ends.
  int lire() {
    std::vector<char> tampon(tailleDeLecture);
    for (;;) {
      const ssize_t n = ::recv(fd_, tampon.data(), tampon.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The host went away with effects it had not read: an end like any other.
        return errno == ECONNRESET || errno == EPIPE ? 0 : 1;
      }
      if (n == 0) return 0;
      decoupeur_.ajouter(std::string_view(tampon.data(), static_cast<std::size_t>(n)));
      while (auto ligne = decoupeur_.suivante()) {
        ++numero_;
        if (ligne->tropLongue) {
          signaler(numero_, "ligne trop longue");
        } else if (!ligne->texte.empty()) {
          auto lu = lecteur_.lireAppel(ligne->texte);
          if (auto* illisible = std::get_if<LigneIllisible>(&lu)) {
            signaler(numero_, std::move(illisible->raison));
          } else {
            delivrer(std::get<AppelDeLHote>(lu));
          }
        }
      }
    }
  }

  void delivrer(const AppelDeLHote& appel) {
    std::visit([this](const auto& cas) { delivrer(cas); }, appel);
  }

  void delivrer(const AppelObserver& appel) { instance_->beginObservingDirectory(appel.chemin); }
  void delivrer(const AppelNePlusObserver& appel) {
    instance_->endObservingDirectory(appel.chemin);
  }
  void delivrer(const AppelPastille& appel) { instance_->requestBadgeIdentifier(appel.chemin); }

  void delivrer(const AppelMenu& appel) {
    controleur_.poserContexte(appel.contexte);
    dernierMenu_ = instance_->menu(static_cast<FIMenuKind>(appel.genre));
    ecrivain_.envoyer(ecrireEffet(effetDeMenu(dernierMenu_.get())));
  }

  void delivrer(const AppelChoisir& appel) {
    if (!dernierMenu_ || appel.article > dernierMenu_->items().size()) {
      signaler(numero_, "aucun article " + std::to_string(appel.article) + " dans le dernier menu");
      return;
    }
    controleur_.poserContexte(appel.contexte);
    const NSMenuItem& item = dernierMenu_->items()[appel.article - 1];
    envoyerLAction(item);
    ecrivain_.envoyer(ecrireEffet(EffetChoisi{appel.article, item.action()}));
  }

  void signaler(std::uint64_t ligne, std::string raison) {
    ecrivain_.envoyer(ecrireEffet(EffetErreur{ligne, std::move(raison)}));
  }

  const int fd_;
  ControleurDuCanal& controleur_;
  EcrivainDuCanal& ecrivain_;
  std::unique_ptr<FIFinderSync> instance_;
  std::shared_ptr<NSMenu> dernierMenu_;  // the host chooses among its items
  DecoupeurDeLignes decoupeur_;
  LecteurDuCanal lecteur_;
  std::uint64_t numero_ = 0;  // of the latest line read, from 1
};

struct LibererPlist {
  void operator()(plist_t racine) const { plist_free(racine); }
};

constexpr std::size_t taillePlistMax = 1024 * 1024;

// The descriptor number in the variable's text: decimal digits only.
std::optional<int> descripteurDe(std::string_view texte) {
  int fd = -1;
  const auto [fin, erreurDeLecture] =
      std::from_chars(texte.data(), texte.data() + texte.size(), fd);
  if (erreurDeLecture != std::errc() || fin != texte.data() + texte.size() || fd < 0 ||
      texte.empty() || texte.front() == '-' || texte.front() == '+') {
    return std::nullopt;
  }
  return fd;
}

// Ends the process once what it wrote has gone out, without running exit handlers nor
// static destructors. Threads the instance started may outlive its release (its link
// finishing a connection attempt in the middle of a peer check, a reader waiting on its
// connection): an ordinary exit would tear down under them the libraries they are using
// (OpenSSL's cleanup among others). The channel has been drained already; what is left is
// the system log and the standard streams.
[[noreturn]] void terminerLeProcessus(int code) {
  (void)viderLeJournal(PuitsAsynchrone::delaiDeVidange);
  std::fflush(nullptr);
#if MIRUNE_AVEC_LSAN
  __lsan_do_leak_check();  // a leak fails the process, as at an ordinary exit
#endif
  ::_exit(code);
}

bool estUnePriseDeFlux(int fd) {
  struct stat etat {};
  if (::fstat(fd, &etat) != 0 || !S_ISSOCK(etat.st_mode)) return false;
  int type = 0;
  socklen_t longueur = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &longueur) == 0 && type == SOCK_STREAM;
}

}  // namespace

bool enregistrerClassePrincipale(std::string nom, FabriqueDeClassePrincipale fabrique) {
  Registre& r = registre();
  VerrouTenu tenu(r.verrou);
  r.classes.insert_or_assign(std::move(nom), fabrique);
  return true;
}

std::unique_ptr<FIFinderSync> creerClassePrincipale(std::string_view nom) {
  FabriqueDeClassePrincipale fabrique = nullptr;
  {
    Registre& r = registre();
    VerrouTenu tenu(r.verrou);
    const auto trouvee = r.classes.find(nom);
    if (trouvee != r.classes.end()) fabrique = trouvee->second;
  }
  return fabrique != nullptr ? fabrique() : nullptr;  // built without the lock
}

std::optional<std::string> classePrincipaleDuBundle(const Bundle& bundle) {
  if (bundle.chemin().empty()) return std::nullopt;
  const auto octets = lireFichier(bundle.chemin() + "/Contents/Info.plist", taillePlistMax);
  if (!octets || octets->empty()) return std::nullopt;
  plist_t racine = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(octets->data()),
                    static_cast<std::uint32_t>(octets->size()), &racine);
  const std::unique_ptr<void, LibererPlist> info(racine);
  if (!info || plist_get_node_type(info.get()) != PLIST_DICT) return std::nullopt;
  plist_t extension = plist_dict_get_item(info.get(), "NSExtension");
  if (extension == nullptr || plist_get_node_type(extension) != PLIST_DICT) return std::nullopt;
  plist_t classe = plist_dict_get_item(extension, "NSExtensionPrincipalClass");
  if (classe == nullptr || plist_get_node_type(classe) != PLIST_STRING) return std::nullopt;
  std::uint64_t longueur = 0;
  const char* texte = plist_get_string_ptr(classe, &longueur);
  if (texte == nullptr || longueur == 0) return std::nullopt;
  std::string nom(texte, static_cast<std::size_t>(longueur));
  if (nom.find('\0') != std::string::npos || !estUtf8Valide(nom)) return std::nullopt;
  return nom;
}

int servirLHote(Descripteur canal, std::size_t enAttenteMax) {
  // Nothing the extension starts (the application) may inherit the channel.
  const int drapeaux = ::fcntl(canal.get(), F_GETFD);
  if (drapeaux >= 0) ::fcntl(canal.get(), F_SETFD, drapeaux | FD_CLOEXEC);

  auto ecrivain = std::make_shared<EcrivainDuCanal>(canal.get(), enAttenteMax);
  auto controleur = std::make_shared<ControleurDuCanal>(ecrivain);
  int code = 0;
  {
    // The host's controller and a sink that copies each entry to the host, for the
    // service's time; what was in force before comes back after it.
    const ObjetDuProcessus<FIFinderSyncController>::Remplacement controleurDuCanal(
        controleurDuProcessus(), controleur);
    const ObjetDuProcessus<Puits>::Remplacement puitsDuCanal(
        puitsDuProcessus(), std::make_shared<PuitsDuCanal>(puitsDuProcessus().actuel(), ecrivain));
    code = Service(canal.get(), *controleur, *ecrivain).servir();
  }
  // What the instance's own threads may still hand over after this is dropped.
  ecrivain->terminer(delaiDeVidange);
  if (ecrivain->deborde()) {
    // The channel's end looked like the host's: it was not, and the host cannot be told.
    Journaliseur("cloud.mirune.bureau.finder", "hote")
        .ecrire(Niveau::erreur,
                phrase(phraseCanalDeborde,
                       static_cast<long>(ecrivain->enAttenteMax() / (1024u * 1024u))));
    return codeCanalDeborde;
  }
  return code;
}

bool fermerLeProcessusAuxAutres() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

int NSExtensionMain(int argc, char** argv) {
  const char* programme = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "extension";
  const char* valeur = std::getenv(variableDuCanal);
  if (valeur == nullptr) {
    std::fprintf(stderr,
                 "%s : aucun canal d'hôte (%s) ; ce programme est lancé par le gestionnaire "
                 "de fichiers, par exemple finder-terminal\n",
                 programme, variableDuCanal);
    return 2;
  }
  const std::optional<int> fd = descripteurDe(valeur);
  // Removed before anything else runs, so that no process the extension starts sees it.
  ::unsetenv(variableDuCanal);
  if (!fd || !estUnePriseDeFlux(*fd)) {
    std::fprintf(stderr, "%s : le canal d'hôte donné n'est pas une prise de flux ouverte\n",
                 programme);
    return 2;
  }
  // What the extension holds (its channel, its link to the application, the paths it
  // is shown) is no other process's to read or take, whatever their user.
  fermerLeProcessusAuxAutres();
  terminerLeProcessus(servirLHote(Descripteur(*fd)));
}

}  // namespace mirune
