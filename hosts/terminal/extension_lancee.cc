/*
 * Starts an extension bundle's executable as a child process, with one end of a socket pair as its
 * channel, then talks to it. appeler writes call lines under ecriture_. The lecteur_ thread
 * started by the constructor reads effect lines, hands each to the observer, applies it to etat_
 * under verrou_ and wakes waiters. When the channel reaches end of file, the reader reaps the
 * process, records fin_ and signals the eventfd. terminer shuts the write side, waits up to
 * delaiDeSortie, kills on timeout and joins the reader; the destructor calls it, so the thread is
 * joined before the object goes.
 */
#include "hosts/terminal/extension_lancee.h"

#include <dirent.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/bundle.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/fil.h"
#include "platform/base/processus.h"
#include "platform/hote/extension_main.h"

extern char** environ;

namespace mirune::hote {
namespace {

// Each recv reads up to 64 KiB; the line splitter joins lines that span several reads.
constexpr std::size_t tailleDeLecture = 64 * 1024;

std::string erreurSysteme(const std::string& debut, int numero) {
  return debut + " : " + texteDeLErreur(numero);
}

// The name must be one path component, with no separator, no "." or "..", and no NUL, so the
// joined path names a file directly inside Contents/MacOS.
bool nomDeFichierSimple(const std::string& nom) {
  return !nom.empty() && nom != "." && nom != ".." && nom.find('/') == std::string::npos &&
         nom.find('\0') == std::string::npos;
}

// The host's environment with the channel's variable set to the descriptor the child
// receives, whatever the host itself was given.
std::vector<std::string> environnementDeLEnfant() {
  // Any inherited variable of the same name is skipped, so the child sees exactly one, naming
  // descripteurDuCanal.
  const std::string prefixe = std::string(variableDuCanal) + "=";
  std::vector<std::string> variables;
  for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
    if (std::string_view(*v).starts_with(prefixe)) continue;
    variables.emplace_back(*v);
  }
  variables.push_back(prefixe + std::to_string(descripteurDuCanal));
  return variables;
}

// Why the bundle at `chemin`, whose Info.plist names no principal class
// (NSExtension / NSExtensionPrincipalClass), cannot be started as an extension.
std::string pasUneExtension(const std::string& chemin) {
  std::vector<std::string> extensions;
  // When PlugIns cannot be opened, the list stays empty and only the plain reason is given.
  if (DIR* dossier = ::opendir((chemin + "/Contents/PlugIns").c_str())) {
    while (const dirent* entree = ::readdir(dossier)) {
      const std::string_view nom = entree->d_name;
      // The size test skips a name that is ".appex" and nothing more.
      if (nom.size() > 6 && nom.ends_with(".appex")) extensions.emplace_back(nom);
    }
    ::closedir(dossier);
  }
  // readdir's order is unspecified, so sorting keeps the message the same from run to run.
  std::sort(extensions.begin(), extensions.end());
  std::string raison = "« " + chemin +
                       " » n'est pas une extension (.appex) : son Contents/Info.plist ne nomme "
                       "aucune classe principale (NSExtension / NSExtensionPrincipalClass)";
  if (!extensions.empty()) {
    raison += " ; c'est une application, dont les extensions sont :";
    for (const std::string& nom : extensions) {
      raison += " « " + chemin + "/Contents/PlugIns/" + nom + " »";
    }
  }
  return raison;
}

}  // namespace

std::string FinDeLExtension::description() const {
  return (signal ? "signal " : "code ") + std::to_string(valeur);
}

std::variant<std::unique_ptr<ExtensionLancee>, std::string> ExtensionLancee::lancer(
    const std::string& chemin, Observateur observateur) {
  const auto bundle = Bundle::ouvrir(chemin);
  if (!bundle) return "aucun bundle d'extension à « " + chemin + " »";
  // An application's executable, started as if it were the extension, would never speak
  // on the channel: an application bundle is refused, and its extensions are named.
  if (!classePrincipaleDuBundle(*bundle)) return pasUneExtension(bundle->chemin());
  const auto nom = bundle->valeurTexte("CFBundleExecutable");
  if (!nom) return "Contents/Info.plist de « " + chemin + " » ne nomme aucun exécutable";
  if (!nomDeFichierSimple(*nom)) return "nom d'exécutable invalide : « " + *nom + " »";
  const std::string executable = bundle->chemin() + "/Contents/MacOS/" + *nom;
  // stat follows links; the target must be a regular file that this user may execute.
  struct stat etat {};
  if (::stat(executable.c_str(), &etat) != 0 || !S_ISREG(etat.st_mode) ||
      ::access(executable.c_str(), X_OK) != 0) {
    return "« " + executable + " » n'est pas un fichier exécutable";
  }

  int paire[2] = {-1, -1};
  // SOCK_CLOEXEC keeps both ends out of any exec; the child's end reaches the extension only
  // through the redirection to descripteurDuCanal.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire) != 0) {
    return erreurSysteme("socketpair", errno);
  }
  Descripteur hote(paire[0]);
  Descripteur enfant(paire[1]);

  // Whatever this host inherited without close-on-exec stays with it, not the extension.
  auto lance = Processus::lancer(
      {.programme = executable,
       .environnement = environnementDeLEnfant(),
       .redirections = {
           {STDIN_FILENO}, {STDOUT_FILENO, STDERR_FILENO}, {descripteurDuCanal, enfant.get()}}});
  // The host drops its copy of the child's end, on failure too. Once the extension exits, no copy
  // of that end stays open, so recv on the host's end sees end of file and the reader stops.
  enfant.fermer();
  if (const auto* echec = std::get_if<ErreurDeLancement>(&lance)) {
    switch (echec->etape) {
      case ErreurDeLancement::Etape::preparation:
        return erreurSysteme("impossible de préparer le lancement de « " + executable + " »",
                             echec->numero);
      case ErreurDeLancement::Etape::lancement:
        return erreurSysteme("impossible de lancer « " + executable + " »", echec->numero);
      case ErreurDeLancement::Etape::pidfd:
        return erreurSysteme("pidfd_open", echec->numero);
    }
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<ExtensionLancee>(
      new ExtensionLancee(std::move(std::get<std::unique_ptr<Processus>>(lance)), std::move(hote),
                          std::move(observateur)));
}

// lecteur_ is declared last, so the thread starts only after every other member is built.
ExtensionLancee::ExtensionLancee(std::unique_ptr<Processus> processus, Descripteur canal,
                                 Observateur observateur)
    : processus_(std::move(processus)),
      canal_(std::move(canal)),
      finSignalee_(::eventfd(0, EFD_CLOEXEC)),
      observateur_(std::move(observateur)),
      lecteur_([this] { lire(); }) {}

ExtensionLancee::~ExtensionLancee() { terminer(); }

bool ExtensionLancee::appeler(const AppelDeLHote& appel) {
  std::string ligne = ecrireAppel(appel);
  // echo receives the line without its newline.
  if (echo) echo(ligne);
  ligne.push_back('\n');
  VerrouTenu tenu(ecriture_);
  std::size_t ecrits = 0;
  while (ecrits < ligne.size()) {
    // With MSG_NOSIGNAL, a closed peer gives an error instead of SIGPIPE. send may write only part
    // of the line, so the loop resumes from ecrits.
    const ssize_t n =
        ::send(canal_.get(), ligne.data() + ecrits, ligne.size() - ecrits, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    ecrits += static_cast<std::size_t>(n);
  }
  return true;
}

bool ExtensionLancee::attendre(const std::function<bool(const EtatDuFinder&)>& condition,
                               std::chrono::steady_clock::time_point echeance) const {
  VerrouTenu tenu(verrou_);
  // The loop re-checks after every wakeup. It also stops once fin_ is set, since no more effects
  // can come.
  while (!condition(etat_) && !fin_) {
    // It breaks only when the wait reports no wakeup and the deadline has passed. The final check
    // then reports whether the condition held at that moment.
    if (!changement_.attendreJusqua(verrou_, echeance) &&
        std::chrono::steady_clock::now() >= echeance) {
      break;
    }
  }
  return condition(etat_);
}

EtatDuFinder ExtensionLancee::etat() const {
  VerrouTenu tenu(verrou_);
  return etat_;
}

std::optional<FinDeLExtension> ExtensionLancee::fin() const {
  VerrouTenu tenu(verrou_);
  return fin_;
}

void ExtensionLancee::lire() {
  nommerLeFilCourant("cloud.mirune.finder.hote.effets");
  DecoupeurDeLignes decoupeur;
  LecteurDuCanal lecteur;
  std::vector<char> tampon(tailleDeLecture);
  for (;;) {
    const ssize_t n = ::recv(canal_.get(), tampon.data(), tampon.size(), 0);
    // A signal interruption is retried; 0 (peer closed) or any other error ends the reading.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    decoupeur.ajouter(std::string_view(tampon.data(), static_cast<std::size_t>(n)));
    while (auto ligne = decoupeur.suivante()) {
      // An over-long line is never parsed; it becomes a LigneIllisible at once.
      std::variant<EffetDeLExtension, LigneIllisible> lu =
          ligne->tropLongue
              ? std::variant<EffetDeLExtension, LigneIllisible>(LigneIllisible{"ligne trop longue"})
              : lecteur.lireEffet(ligne->texte);
      // The observer runs without verrou_, so it may call etat() or fin() without deadlocking.
      if (observateur_) observateur_(ligne->texte, lu);
      if (const auto* effet = std::get_if<EffetDeLExtension>(&lu)) {
        VerrouTenu tenu(verrou_);
        etat_.appliquer(*effet);
        changement_.reveillerTous();
      }
    }
  }
  // Reading ends only when the channel closes, from either side.
  recolter();
}

void ExtensionLancee::recolter() {
  // The channel has closed: the process is ending. It gets a bounded time to do so.
  if (!processus_->attendreLaFin(std::chrono::steady_clock::now() + delaiDeSortie)) {
    processus_->signaler(SIGKILL);
  }
  const int statut = processus_->attendreEtRecolter();
  FinDeLExtension fin;
  fin.signal = WIFSIGNALED(statut);
  // Killed by SIGKILL, for example, gives signal true and valeur 9, described as "signal 9".
  fin.valeur = fin.signal ? WTERMSIG(statut) : WEXITSTATUS(statut);
  {
    VerrouTenu tenu(verrou_);
    // This records whether terminer asked for the end before the end was seen.
    fin.demandee = fermeture_;
    fin_ = fin;
    changement_.reveillerTous();
  }
  const std::uint64_t un = 1;
  // Adding 1 to the eventfd makes descripteurDeFin readable for poll; the write's result is
  // ignored.
  [[maybe_unused]] const ssize_t ecrit = ::write(finSignalee_.get(), &un, sizeof un);
}

FinDeLExtension ExtensionLancee::terminer() {
  {
    VerrouTenu tenu(verrou_);
    // When the process has already ended and the reader is joined, the record is returned as is.
    if (fin_ && !lecteur_.joinable()) return *fin_;
    // The end is marked as asked for only if the extension had not already ended, so an end it
    // chose itself is not reported as demandee.
    if (!fin_) fermeture_ = true;
  }
  if (lecteur_.joinable()) {
    // The extension sees the end of its host and exits; one that does not is killed.
    ::shutdown(canal_.get(), SHUT_WR);
    const auto echeance = std::chrono::steady_clock::now() + delaiDeSortie;
    // The condition is never true, so attendre returns only on fin_ or at the deadline. fin() then
    // decides whether to kill; after a kill, the reader sees the channel close and reaps the
    // process.
    if (!attendre([](const EtatDuFinder&) { return false; }, echeance) && !fin()) {
      processus_->signaler(SIGKILL);
    }
    lecteur_.join();
  }
  VerrouTenu tenu(verrou_);
  // fin_ is set here, because recolter ran before the reader thread returned.
  return *fin_;
}

}  // namespace mirune::hote
