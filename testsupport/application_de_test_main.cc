// The small program that test application bundles carry as their executable. Started, it
// writes what it sees of its own start to "<its own path>.rapport" (first to a temporary
// name, then renamed, so that a reader never sees half a report) and exits with 0:
//   argc=<n>                 arg=<each argument>          pid=<pid>   sid=<session id>
//   fd=<each open descriptor, before the program opened any>
//   flux0=, flux1=, flux2=   <what each standard stream is open on>
//   sigblk=, sigign=         <the blocked and ignored signals, as /proc/self/status shows them>
//   cwd=<working folder>     env=<each variable of the environment>
// Its own path is taken from /proc/self/exe, not from its arguments.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string lien(const std::string& chemin) {
  std::string tampon(4096, '\0');
  const ssize_t n = ::readlink(chemin.c_str(), tampon.data(), tampon.size());
  if (n < 0) return "?";
  tampon.resize(static_cast<std::size_t>(n));
  return tampon;
}

std::vector<int> descripteursOuverts() {
  std::vector<int> ouverts;
  DIR* dossier = ::opendir("/proc/self/fd");
  if (dossier == nullptr) return ouverts;
  const int sien = ::dirfd(dossier);
  while (const dirent* entree = ::readdir(dossier)) {
    if (entree->d_name[0] < '0' || entree->d_name[0] > '9') continue;
    const int fd = std::atoi(entree->d_name);
    if (fd != sien) ouverts.push_back(fd);
  }
  ::closedir(dossier);
  return ouverts;
}

// The value of a "Name:\tvalue" line of /proc/self/status.
std::string etat(const std::string& nom) {
  std::FILE* fichier = std::fopen("/proc/self/status", "re");
  if (fichier == nullptr) return "?";
  std::string valeur = "?";
  char ligne[512];
  while (std::fgets(ligne, sizeof ligne, fichier) != nullptr) {
    const std::string texte(ligne);
    if (texte.rfind(nom + ":", 0) != 0) continue;
    valeur = texte.substr(nom.size() + 1);
    while (!valeur.empty() && (valeur.front() == '\t' || valeur.front() == ' ')) valeur.erase(0, 1);
    while (!valeur.empty() && valeur.back() == '\n') valeur.pop_back();
    break;
  }
  std::fclose(fichier);
  return valeur;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> ouverts = descripteursOuverts();  // first: before opening anything

  std::string rapport = "argc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) rapport += "arg=" + std::string(argv[i]) + "\n";
  rapport += "pid=" + std::to_string(::getpid()) + "\n";
  rapport += "sid=" + std::to_string(::getsid(0)) + "\n";
  for (const int fd : ouverts) rapport += "fd=" + std::to_string(fd) + "\n";
  for (int fd = 0; fd < 3; ++fd) {
    rapport +=
        "flux" + std::to_string(fd) + "=" + lien("/proc/self/fd/" + std::to_string(fd)) + "\n";
  }
  rapport += "sigblk=" + etat("SigBlk") + "\n";
  rapport += "sigign=" + etat("SigIgn") + "\n";
  rapport += "cwd=" + lien("/proc/self/cwd") + "\n";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    rapport += "env=" + std::string(*variable) + "\n";
  }

  const std::string moi = lien("/proc/self/exe");
  const std::string provisoire = moi + ".rapport.tmp";
  const int fd = ::open(provisoire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  std::size_t ecrits = 0;
  while (ecrits < rapport.size()) {
    const ssize_t n = ::write(fd, rapport.data() + ecrits, rapport.size() - ecrits);
    if (n <= 0) return 1;
    ecrits += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return 1;
  return std::rename(provisoire.c_str(), (moi + ".rapport").c_str()) == 0 ? 0 : 1;
}
