#include "platform/hote/espace_de_travail_linux.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/base/bundle.h"
#include "platform/base/fil.h"
#include "platform/base/processus.h"

namespace mirune {
namespace {

constexpr std::string_view etiquetteDuFil = "cloud.mirune.finder.ouverture";
constexpr std::string_view cleExecutable = "CFBundleExecutable";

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

// Starts the bundle's executable, or tells why it could not be started.
std::unique_ptr<Processus> demarrer(const std::string& bundle,
                                    std::optional<ErreurDOuverture>& pourquoi) {
  std::optional<std::string> executable = executableDuBundle(bundle, pourquoi);
  if (!executable) return nullptr;
  // A new session, so that the application does not share the host's terminal or group;
  // "/" as working folder, so that it does not hold the extension's folder.
  auto lance =
      Processus::lancer({.programme = *executable,
                         .redirections = {{STDIN_FILENO}, {STDOUT_FILENO}, {STDERR_FILENO}},
                         .nouvelleSession = true,
                         .dossier = "/"});
  if (const auto* echec = std::get_if<ErreurDeLancement>(&lance)) {
    pourquoi = erreur(ErreurDOuverture::Cause::lancementImpossible, echec->numero);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Processus>>(lance));
}

constexpr std::string_view suffixeDeService = ".service";

// A unit name systemd accepts, and nothing systemctl could take for an option or a pattern.
bool nomDeServiceValide(std::string_view nom) {
  if (nom.size() <= suffixeDeService.size() || nom.size() > 255 ||
      !nom.ends_with(suffixeDeService) || nom.front() == '-') {
    return false;
  }
  for (const char c : nom) {
    const bool permis = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@' ||
                        c == ':' || c == '\\';
    if (!permis) return false;
  }
  return true;
}

// Starts the user unit and waits for systemctl's answer, for at most attenteDuService: a
// systemctl still waiting then (on a user manager that does not answer) is killed, and the
// opening goes on without it.
VoieDOuverture demarrerLeService(const std::string& systemctl, const std::string& service) {
  if (!nomDeServiceValide(service)) return VoieDOuverture::executableApresEchec;
  auto lance =
      Processus::lancer({.programme = systemctl,
                         .arguments = {systemctl, "--user", "start", "--", service},
                         .redirections = {{STDIN_FILENO}, {STDOUT_FILENO}, {STDERR_FILENO}},
                         .dossier = "/"});
  if (!std::holds_alternative<std::unique_ptr<Processus>>(lance)) {
    return VoieDOuverture::executableApresEchec;
  }
  Processus& processus = *std::get<std::unique_ptr<Processus>>(lance);
  const bool fini = processus.attendreLaFin(std::chrono::steady_clock::now() +
                                            EspaceDeTravailLinux::attenteDuService);
  if (!fini) processus.signaler(SIGKILL);
  const int statut = processus.attendreEtRecolter();
  if (!fini) return VoieDOuverture::executableApresSilence;
  return WIFEXITED(statut) && WEXITSTATUS(statut) == 0 ? VoieDOuverture::service
                                                       : VoieDOuverture::executableApresEchec;
}

// One opening, handed to its thread.
struct Lancement {
  std::string chemin;
  std::string service;
  std::string systemctl;
  CompletionDOuverture completion;
};

void* ouvrirSurSonFil(void* argument) {
  std::unique_ptr<Lancement> ouverture(static_cast<Lancement*>(argument));
  nommerLeFilCourant(etiquetteDuFil);
  VoieDOuverture voie = VoieDOuverture::executable;
  if (!ouverture->service.empty()) {
    voie = demarrerLeService(ouverture->systemctl, ouverture->service);
    if (voie == VoieDOuverture::service) {
      ouverture->completion(IssueDOuverture(), voie);
      return nullptr;
    }
  }
  std::optional<ErreurDOuverture> pourquoi;
  const std::unique_ptr<Processus> processus = demarrer(ouverture->chemin, pourquoi);
  ouverture->completion(processus ? IssueDOuverture() : pourquoi, voie);
  // The completion's captures go now, not when the application ends.
  ouverture.reset();
  if (processus) processus->attendreEtRecolter();
  return nullptr;
}

}  // namespace

void EspaceDeTravailLinux::openApplication(const std::string& chemin,
                                           const NSWorkspaceOpenConfiguration& configuration,
                                           CompletionDOuverture completion) {
  auto ouverture = std::make_unique<Lancement>(
      Lancement{chemin, configuration.serviceUtilisateur, systemctl_, std::move(completion)});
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

}  // namespace mirune
