#include "platform/hote/espace_de_travail.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/base/annotations.h"
#include "platform/base/bundle.h"
#include "platform/base/fil.h"
#include "platform/base/verrou.h"

extern char** environ;

namespace mirune {
namespace {

constexpr std::string_view etiquetteDuFil = "cloud.mirune.finder.ouverture";
constexpr std::string_view cleExecutable = "CFBundleExecutable";
constexpr const char* neant = "/dev/null";

ErreurDOuverture erreur(ErreurDOuverture::Cause cause, int numero = 0) {
  return ErreurDOuverture{cause, numero};
}

bool nomDeFichierSimple(std::string_view nom) {
  return !nom.empty() && nom != "." && nom != ".." && nom.find('/') == std::string_view::npos &&
         nom.find('\0') == std::string_view::npos;
}

// The executable that the bundle at `chemin` declares, checked; or why there is none.
std::optional<std::string> executableDuBundle(const std::string& chemin,
                                              std::optional<ErreurDOuverture>& pourquoi) {
  using Cause = ErreurDOuverture::Cause;
  const std::shared_ptr<const Bundle> bundle = Bundle::ouvrir(chemin);
  if (!bundle) {
    pourquoi = erreur(Cause::pasUnBundle);
    return std::nullopt;
  }
  const std::optional<std::string> nom = bundle->valeurTexte(cleExecutable);
  if (!nom) {
    pourquoi = erreur(Cause::executableNonDeclare);
    return std::nullopt;
  }
  if (!nomDeFichierSimple(*nom)) {
    pourquoi = erreur(Cause::nomDExecutableInvalide);
    return std::nullopt;
  }
  std::string executable = bundle->chemin() + "/Contents/MacOS/" + *nom;
  // The entry itself must be the file: a symbolic link could point out of the bundle.
  struct stat etat {};
  if (::lstat(executable.c_str(), &etat) != 0) {
    pourquoi = erreur(Cause::executableInvalide, errno);
    return std::nullopt;
  }
  if (!S_ISREG(etat.st_mode)) {
    pourquoi = erreur(Cause::executableInvalide, S_ISDIR(etat.st_mode) ? EISDIR : EACCES);
    return std::nullopt;
  }
  if (::faccessat(AT_FDCWD, executable.c_str(), X_OK, AT_EACCESS) != 0) {
    pourquoi = erreur(Cause::executableInvalide, errno);
    return std::nullopt;
  }
  return executable;
}

// Owns a posix_spawn attribute or file-action set for the length of one launch.
class AttributsDeLancement {
 public:
  AttributsDeLancement() {
    pret_ = posix_spawnattr_init(&attributs_) == 0;
    if (pret_ && posix_spawn_file_actions_init(&actions_) != 0) {
      posix_spawnattr_destroy(&attributs_);
      pret_ = false;
    }
  }
  ~AttributsDeLancement() {
    if (!pret_) return;
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributs_);
  }
  AttributsDeLancement(const AttributsDeLancement&) = delete;
  AttributsDeLancement& operator=(const AttributsDeLancement&) = delete;

  // A new session, no signal blocked, every signal back to its default action (the
  // caller's thread may block some, and the extension may ignore SIGPIPE); the three
  // standard streams on /dev/null and every other descriptor closed, whatever the
  // caller's descriptors say about close-on-exec; "/" as working folder, so that the
  // application does not hold the extension's folder. 0 or the error number.
  int preparer() {
    if (!pret_) return ENOMEM;
    sigset_t aucun;
    sigset_t tous;
    sigemptyset(&aucun);
    sigfillset(&tous);
    sigdelset(&tous, SIGKILL);
    sigdelset(&tous, SIGSTOP);
    const auto drapeaux =
        static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    for (const int resultat : {
             posix_spawnattr_setflags(&attributs_, drapeaux),
             posix_spawnattr_setsigmask(&attributs_, &aucun),
             posix_spawnattr_setsigdefault(&attributs_, &tous),
             posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, neant, O_RDONLY, 0),
             posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, neant, O_WRONLY, 0),
             posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, neant, O_WRONLY, 0),
             posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1),
             posix_spawn_file_actions_addchdir_np(&actions_, "/"),
         }) {
      if (resultat != 0) return resultat;
    }
    return 0;
  }

  const posix_spawnattr_t* attributs() const { return &attributs_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  bool pret_ = false;
  posix_spawnattr_t attributs_{};
  posix_spawn_file_actions_t actions_{};
};

// Starts the bundle's executable; its pid, or why it could not be started.
std::optional<pid_t> demarrer(const std::string& bundle,
                              std::optional<ErreurDOuverture>& pourquoi) {
  std::optional<std::string> executable = executableDuBundle(bundle, pourquoi);
  if (!executable) return std::nullopt;
  AttributsDeLancement attributs;
  if (const int resultat = attributs.preparer(); resultat != 0) {
    pourquoi = erreur(ErreurDOuverture::Cause::lancementImpossible, resultat);
    return std::nullopt;
  }
  char* const arguments[] = {executable->data(), nullptr};
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: no search path, and no shell for a file that the
  // system cannot execute (it reports ENOEXEC instead).
  const int resultat = ::posix_spawn(&pid, executable->c_str(), attributs.actions(),
                                     attributs.attributs(), arguments, environ);
  if (resultat != 0) {
    pourquoi = erreur(ErreurDOuverture::Cause::lancementImpossible, resultat);
    return std::nullopt;
  }
  return pid;
}

void recolter(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// One opening, handed to its thread.
struct Lancement {
  std::string chemin;
  CompletionDOuverture completion;
};

void* ouvrirSurSonFil(void* argument) {
  std::unique_ptr<Lancement> ouverture(static_cast<Lancement*>(argument));
  nommerLeFilCourant(etiquetteDuFil);
  std::optional<ErreurDOuverture> pourquoi;
  const std::optional<pid_t> pid = demarrer(ouverture->chemin, pourquoi);
  ouverture->completion(pid ? IssueDOuverture() : pourquoi);
  // The completion's captures go now, not when the application ends.
  ouverture.reset();
  if (pid) recolter(*pid);
  return nullptr;
}

class EspaceDeTravailLinux final : public EspaceDeTravail {
 public:
  // The configuration's settings have nothing to act on here (see the header).
  void openApplication(const std::string& chemin, const NSWorkspaceOpenConfiguration&,
                       CompletionDOuverture completion) override {
    auto ouverture = std::make_unique<Lancement>(Lancement{chemin, std::move(completion)});
    pthread_attr_t attributs;
    int resultat = pthread_attr_init(&attributs);
    if (resultat == 0) {
      resultat = pthread_attr_setdetachstate(&attributs, PTHREAD_CREATE_DETACHED);
      pthread_t fil;
      if (resultat == 0) {
        resultat = pthread_create(&fil, &attributs, &ouvrirSurSonFil, ouverture.get());
      }
      pthread_attr_destroy(&attributs);
    }
    if (resultat == 0) {
      ouverture.release();  // the thread owns it now
      return;
    }
    ouverture->completion(erreur(ErreurDOuverture::Cause::lancementImpossible, resultat));
  }
};

struct Remplacement {
  Verrou verrou;
  std::shared_ptr<EspaceDeTravail> espace GUARDED_BY(verrou);
};

Remplacement& remplacement() {
  static Remplacement& unique = *new Remplacement;  // never destroyed: usable at exit
  return unique;
}

}  // namespace

std::string ErreurDOuverture::description() const {
  std::string texte;
  switch (cause) {
    case Cause::pasUnBundle:
      texte = "not a bundle";
      break;
    case Cause::executableNonDeclare:
      texte = "no CFBundleExecutable in Info.plist";
      break;
    case Cause::nomDExecutableInvalide:
      texte = "CFBundleExecutable is not a plain file name";
      break;
    case Cause::executableInvalide:
      texte = "the executable is not a regular executable file";
      break;
    case Cause::lancementImpossible:
      texte = "cannot start the executable";
      break;
  }
  if (numero != 0) {
    texte += ": ";
    texte += std::generic_category().message(numero);
  }
  return texte;
}

std::shared_ptr<EspaceDeTravail> EspaceDeTravail::partage() {
  {
    Remplacement& r = remplacement();
    VerrouTenu tenu(r.verrou);
    if (r.espace) return r.espace;
  }
  static const std::shared_ptr<EspaceDeTravail>& production =
      *new std::shared_ptr<EspaceDeTravail>(creerEspaceDeTravailLinux());
  return production;
}

void remplacerEspaceDeTravail(std::shared_ptr<EspaceDeTravail> espace) {
  std::shared_ptr<EspaceDeTravail> ancien;  // released after the lock
  Remplacement& r = remplacement();
  VerrouTenu tenu(r.verrou);
  ancien = std::exchange(r.espace, std::move(espace));
}

std::shared_ptr<EspaceDeTravail> creerEspaceDeTravailLinux() {
  return std::make_shared<EspaceDeTravailLinux>();
}

}  // namespace mirune
