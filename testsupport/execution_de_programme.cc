/*
 * Runs a program to completion and captures its output. Standard output and error go into two
 * pipes; posix_spawn starts the child with standard input on /dev/null. Both pipes are read with
 * poll until each reaches end of file, then the child is reaped and its exit status stored.
 */
#include "testsupport/execution_de_programme.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/descripteur.h"

extern char** environ;

namespace mirune::test {

Execution executerProgramme(const std::string& programme, std::vector<std::string> arguments) {
  Execution execution;
  int sortie[2];
  int erreurs[2];
  // An early return leaves code at -1 and both texts empty.
  if (::pipe2(sortie, O_CLOEXEC) != 0) return execution;
  Descripteur sortieLue(sortie[0]);
  Descripteur sortieEcrite(sortie[1]);
  // O_CLOEXEC keeps stray pipe ends out of the child; the dup2 copies on 1 and 2 stay open.
  if (::pipe2(erreurs, O_CLOEXEC) != 0) return execution;
  Descripteur erreursLues(erreurs[0]);
  Descripteur erreursEcrites(erreurs[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, sortieEcrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, erreursEcrites.get(), STDERR_FILENO);
  // argv[0] is the program path. arguments is taken by value so it can be changed, and its strings
  // stay put while argv points into them.
  arguments.insert(arguments.begin(), programme);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int lance = ::posix_spawn(&pid, programme.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must close, or reading would never see end of file.
  sortieEcrite.fermer();
  erreursEcrites.fermer();
  if (lance != 0) return execution;

  // Both pipes at once, so that a program filling one never waits on the other.
  std::string* textes[2] = {&execution.sortie, &execution.erreurs};
  bool ouverts[2] = {true, true};
  while (ouverts[0] || ouverts[1]) {
    // A negative descriptor makes poll ignore that entry.
    pollfd attentes[2] = {{ouverts[0] ? sortieLue.get() : -1, POLLIN, 0},
                          {ouverts[1] ? erreursLues.get() : -1, POLLIN, 0}};
    if (::poll(attentes, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (attentes[i].revents == 0) continue;
      char tampon[4096];
      const ssize_t n = ::read(attentes[i].fd, tampon, sizeof tampon);
      if (n > 0) {
        textes[i]->append(tampon, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ouverts[i] = false;
      }
    }
  }
  int statut = 0;
  // Retries when a signal interrupts the wait.
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  // Example: exit(3) gives 3, while a child killed by a signal gives -1.
  execution.code = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  return execution;
}

}  // namespace mirune::test
