/*
 * Mounts a test FUSE file system by running the built FUSE program as a child process, and takes
 * the mount down again when the object goes. monter passes the program the source, the mount point
 * and an optional third argument, puts the child's standard output on a pipe, and takes a single
 * 'p' byte on it as the sign that the mount is up. basculer signals the running child, and the
 * destructor stops it and detaches the mount point. Failures come back as a sentence rather than
 * an object, so that a test can say why it was skipped.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/base/descripteur.h"
#include "testsupport/fuse_de_test.h"

namespace mirune::test {
namespace {

constexpr int delaiMaxMs = 30'000;
constexpr std::string_view cheminDuProgramme = MIRUNE_FUSE_DE_TEST;

}  // namespace

std::variant<std::unique_ptr<SystemeFuseDeTest>, std::string> SystemeFuseDeTest::monter(
    const std::string& source, const std::string& point, const std::string& autre) {
  // Empty when the build had no libfuse3, so the program was never built.
  if (cheminDuProgramme.empty()) {
    return std::string("no libfuse3 at build time: install libfuse3-dev (scripts/dependances.sh)");
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return std::string("no usable /dev/fuse on this machine");
  }
  int tube[2];
  if (::pipe2(tube, O_CLOEXEC) != 0) return std::string("pipe2: ") + std::strerror(errno);
  const Descripteur lecture(tube[0]);
  Descripteur ecriture(tube[1]);
  std::vector<std::string> arguments = {std::string(cheminDuProgramme), source, point};
  if (!autre.empty()) arguments.push_back(autre);
  auto lance = Processus::lancer({.programme = std::string(cheminDuProgramme),
                                  .arguments = std::move(arguments),
                                  .redirections = {{STDOUT_FILENO, ecriture.get()}}});
  // Only the child keeps the write end after this. When the child ends without writing, poll then
  // reports the hang-up at once instead of waiting the full 30 seconds.
  ecriture.fermer();
  if (const auto* echec = std::get_if<ErreurDeLancement>(&lance)) {
    return std::string("cannot start the FUSE program: ") + std::strerror(echec->numero);
  }
  std::unique_ptr<SystemeFuseDeTest> systeme(new SystemeFuseDeTest());
  systeme->processus_ = std::move(std::get<std::unique_ptr<Processus>>(lance));
  systeme->point_ = point;
  pollfd attente{lecture.get(), POLLIN, 0};
  int pret;
  do {
    pret = ::poll(&attente, 1, delaiMaxMs);
  } while (pret < 0 && errno == EINTR);
  char octet = 0;
  // Failure covers three cases: a timeout (pret 0), a child that ended without writing (read gives
  // 0) and any byte other than 'p'.
  if (pret != 1 || ::read(lecture.get(), &octet, 1) != 1 || octet != 'p') {
    systeme->processus_->attendreLaFin(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    const auto statut = systeme->processus_->recolter();
    // Exit status 3 from the program is the one case reported as the system refusing the mount;
    // every other ending gets the general message.
    if (statut && WIFEXITED(*statut) && WEXITSTATUS(*statut) == 3) {
      return std::string(
          "cannot mount a FUSE file system here (as a normal user it takes fusermount3: "
          "install fuse3 with scripts/dependances.sh)");
    }
    return std::string("the FUSE program did not mount");
  }
  return systeme;
}

// False when the signal cannot be sent.
bool SystemeFuseDeTest::basculer() { return processus_->signaler(SIGUSR1); }

SystemeFuseDeTest::~SystemeFuseDeTest() {
  // SIGTERM: the program unmounts and ends. Should it not, the mount is taken away lazily,
  // so that no test is left with a dead mount.
  processus_->signaler(SIGTERM);
  // The child gets 10 seconds to unmount and end after SIGTERM before SIGKILL.
  if (!processus_->attendreLaFin(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
    processus_->signaler(SIGKILL);
  }
  processus_->recolter();
  // Any umount2 failure other than EPERM, such as the point being unmounted already, is left
  // alone. EPERM, which a normal user gets, falls back to a lazy unmount through fusermount3.
  if (::umount2(point_.c_str(), MNT_DETACH) != 0 && errno == EPERM) {
    auto demontage = Processus::lancer(
        {.programme = "/usr/bin/fusermount3", .arguments = {"fusermount3", "-u", "-z", point_}});
    if (auto* processus = std::get_if<std::unique_ptr<Processus>>(&demontage)) {
      (*processus)->attendreEtRecolter();
    }
  }
}

}  // namespace mirune::test
