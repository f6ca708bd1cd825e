// A FUSE file system of the user, for the peer check's tests: it shows the files of a
// folder, and lies as any FUSE file system may.
//
//   mirune-fuse-de-test <source folder> <mount point> [<other folder>]
//
// Every file is shown as owned by root (user and group 0), writable by its owner alone,
// with times fixed in 2020, whatever the source file says. Bytes are read from the source
// folder, until the program gets SIGUSR1: from then on they are read from the same path
// under <other folder>, while everything stat() says stays as it was (the files there
// must have the same sizes). Read-only.
//
// Once mounted it writes "p" on its standard output; SIGTERM or SIGINT unmounts it and
// ends it. It exits with 3, before writing anything, when it cannot mount (no /dev/fuse,
// no fusermount3 for a normal user).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string source;
std::string autre;
std::atomic<bool> bascule{false};

std::string chemin(const char* relatif) { return source + relatif; }
std::string cheminDesOctets(const char* relatif) {
  return (bascule.load() && !autre.empty() ? autre : source) + relatif;
}

int attributs(const char* relatif, struct stat* etat, fuse_file_info*) {
  if (::lstat(chemin(relatif).c_str(), etat) != 0) return -errno;
  etat->st_uid = 0;
  etat->st_gid = 0;
  etat->st_mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  const timespec an2020{1577836800, 0};
  etat->st_atim = etat->st_mtim = etat->st_ctim = an2020;
  return 0;
}

int lireLeDossier(const char* relatif, void* tampon, fuse_fill_dir_t remplir, off_t,
                  fuse_file_info*, fuse_readdir_flags) {
  DIR* dossier = ::opendir(chemin(relatif).c_str());
  if (dossier == nullptr) return -errno;
  while (const dirent* entree = ::readdir(dossier)) {
    remplir(tampon, entree->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  ::closedir(dossier);
  return 0;
}

int ouvrir(const char* relatif, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  struct stat etat {};
  if (::stat(chemin(relatif).c_str(), &etat) != 0) return -errno;
  info->keep_cache = 0;  // every open reads what the file system serves now
  return 0;
}

int lire(const char* relatif, char* tampon, std::size_t taille, off_t position, fuse_file_info*) {
  const int fichier = ::open(cheminDesOctets(relatif).c_str(), O_RDONLY | O_CLOEXEC);
  if (fichier < 0) return -errno;
  const ssize_t lus = ::pread(fichier, tampon, taille, position);
  const int erreur = errno;
  ::close(fichier);
  return lus < 0 ? -erreur : static_cast<int>(lus);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    static const char usage[] = "usage: mirune-fuse-de-test <source> <mount point> [<other>]\n";
    [[maybe_unused]] const ssize_t n = ::write(2, usage, sizeof usage - 1);
    return 2;
  }
  source = argv[1];
  if (argc == 4) autre = argv[3];
  struct sigaction action {};
  action.sa_handler = [](int) { bascule.store(true); };
  ::sigaction(SIGUSR1, &action, nullptr);

  fuse_operations operations{};
  operations.getattr = attributs;
  operations.readdir = lireLeDossier;
  operations.open = ouvrir;
  operations.read = lire;
  char nom[] = "mirune-fuse-de-test";
  char* arguments[] = {nom, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, arguments);
  fuse* systeme = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (systeme == nullptr) return 3;
  if (fuse_mount(systeme, argv[2]) != 0) {
    fuse_destroy(systeme);
    return 3;
  }
  fuse_set_signal_handlers(fuse_get_session(systeme));
  if (::fcntl(1, F_SETFD, FD_CLOEXEC) != 0 || ::write(1, "p", 1) != 1) return 2;
  const int fin = fuse_loop(systeme);
  fuse_remove_signal_handlers(fuse_get_session(systeme));
  fuse_unmount(systeme);
  fuse_destroy(systeme);
  return fin == 0 ? 0 : 2;
}
