#include "packaging/installation.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/base/descripteur.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/processus.h"

namespace mirune::demo {
namespace {

namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

std::string entreGuillemets(const std::string& texte) { return "« " + texte + " »"; }

std::optional<std::string> copier(const fs::path& source, const fs::path& destination) {
  std::error_code erreur;
  const fs::file_status etat = fs::symlink_status(source, erreur);
  if (erreur) return entreGuillemets(source.string()) + " : " + texteDeLErreur(erreur.value());
  if (fs::is_regular_file(etat)) {
    fs::copy_file(source, destination, fs::copy_options::none, erreur);
    if (!erreur) fs::permissions(destination, etat.permissions(), erreur);
    if (erreur)
      return entreGuillemets(destination.string()) + " : " + texteDeLErreur(erreur.value());
    return std::nullopt;
  }
  if (!fs::is_directory(etat)) {
    return entreGuillemets(source.string()) + " n'est ni un dossier ni un fichier ordinaire";
  }
  if (!fs::create_directory(destination, erreur) || erreur) {
    return entreGuillemets(destination.string()) + " : " +
           (erreur ? texteDeLErreur(erreur.value()) : std::string("existe déjà"));
  }
  fs::directory_iterator entrees(source, erreur);
  if (erreur) return entreGuillemets(source.string()) + " : " + texteDeLErreur(erreur.value());
  for (const fs::directory_entry& entree : entrees) {
    if (auto raison = copier(entree.path(), destination / entree.path().filename())) return raison;
  }
  fs::permissions(destination, etat.permissions(), erreur);
  return std::nullopt;
}

// The real user id of a process, from its status (readable even when it is not dumpable).
std::optional<uid_t> utilisateurDe(pid_t pid) {
  std::ifstream etat("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(etat, ligne)) {
    if (!ligne.starts_with("Uid:")) continue;
    std::istringstream valeurs(ligne.substr(4));
    unsigned long reel = 0;
    if (valeurs >> reel) return static_cast<uid_t>(reel);
  }
  return std::nullopt;
}

// The program a process runs: the path of its executable. A process that is not dumpable
// (the extension makes itself so) hides that path from everyone but root: for such a
// process of this user, the first word of its command line, when it is an absolute path
// (how the hosts start the extension), stands for it: a process that merely names itself so
// is counted too, and the checks err towards saying that something remains.
std::optional<std::string> cheminDeLExecutable(pid_t pid) {
  std::string lien(4096, '\0');
  const std::string proc = "/proc/" + std::to_string(pid);
  const ssize_t longueur = ::readlink((proc + "/exe").c_str(), lien.data(), lien.size());
  if (longueur > 0 && static_cast<std::size_t>(longueur) < lien.size()) {
    lien.resize(static_cast<std::size_t>(longueur));
    return lien;
  }
  if (longueur >= 0 || errno != EACCES || utilisateurDe(pid) != ::getuid()) return std::nullopt;
  std::ifstream ligneDeCommande(proc + "/cmdline", std::ios::binary);
  std::string premier;
  if (!std::getline(ligneDeCommande, premier, '\0') || !premier.starts_with('/')) {
    return std::nullopt;
  }
  return premier;
}

// `executable` is `chemin`, or lies inside it.
bool correspond(const std::string& executable, const std::string& chemin) {
  return executable.starts_with(chemin) &&
         (executable.size() == chemin.size() ||
          (executable.size() > chemin.size() + 1 && executable[chemin.size()] == '/'));
}

struct Cible {
  pid_t pid;
  Descripteur pidfd;
};

bool termine(const Descripteur& pidfd, int attenteMs) {
  pollfd attente{pidfd.get(), POLLIN, 0};
  return ::poll(&attente, 1, attenteMs) > 0;
}

}  // namespace

std::optional<std::string> copierLeBundle(const std::string& source,
                                          const std::string& destination) {
  std::error_code erreur;
  if (fs::exists(fs::symlink_status(destination, erreur))) {
    return entreGuillemets(destination) + " existe déjà";
  }
  if (auto raison = copier(source, destination)) {
    supprimerLArbre(destination);
    return raison;
  }
  return std::nullopt;
}

bool supprimerLArbre(const std::string& chemin) {
  std::error_code erreur;
  fs::remove_all(chemin, erreur);  // removes symbolic links, never follows them
  return !erreur && !fs::exists(fs::symlink_status(chemin, erreur));
}

std::vector<pid_t> processusLancesDepuis(const std::string& chemin) {
  std::vector<pid_t> trouves;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return trouves;
  while (const dirent* entree = ::readdir(proc.get())) {
    const std::string_view nom = entree->d_name;
    pid_t pid = 0;
    const auto [fin, erreur] = std::from_chars(nom.data(), nom.data() + nom.size(), pid);
    if (erreur != std::errc() || fin != nom.data() + nom.size() || pid <= 0) continue;
    const auto executable = cheminDeLExecutable(pid);
    if (executable && correspond(*executable, chemin)) trouves.push_back(pid);
  }
  return trouves;
}

std::map<pid_t, int> arreterLesProcessusLancesDepuis(const std::string& chemin,
                                                     std::chrono::milliseconds delai) {
  std::vector<Cible> cibles;
  for (const pid_t pid : processusLancesDepuis(chemin)) {
    Descripteur pidfd = ouvrirPidfd(pid);
    if (!pidfd.valide()) continue;  // already gone
    // Checked again once named by the pidfd: the pid may have been recycled meanwhile.
    const auto executable = cheminDeLExecutable(pid);
    if (!executable || !correspond(*executable, chemin) || termine(pidfd, 0)) continue;
    cibles.push_back({pid, std::move(pidfd)});
  }
  for (const Cible& cible : cibles) signalerParPidfd(cible.pidfd.get(), SIGTERM);
  const auto echeance = Horloge::now() + delai;
  for (const Cible& cible : cibles) {
    const auto reste = std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now());
    if (!termine(cible.pidfd, static_cast<int>(std::max<long long>(reste.count(), 0)))) {
      signalerParPidfd(cible.pidfd.get(), SIGKILL);
      termine(cible.pidfd, static_cast<int>(delai.count()));
    }
  }
  std::map<pid_t, int> statuts;
  for (const Cible& cible : cibles) {
    int statut = 0;
    if (::waitpid(cible.pid, &statut, WNOHANG) == cible.pid) statuts[cible.pid] = statut;
  }
  return statuts;
}

void devenirLeRecuperateur() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

}  // namespace mirune::demo
