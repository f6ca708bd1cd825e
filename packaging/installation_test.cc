#include "packaging/installation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/base/descripteur.h"
#include "platform/base/processus.h"

namespace mirune::demo {
namespace {

// The extension makes itself not dumpable: a user (not root) can then no longer read where
// its executable is. The demo must still see that it runs.
TEST(ProcessusLancesDepuis, VoitUnProcessusQuiNEstPasVidable) {
  if (::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP()
        << "no /usr/bin/python3 to play a process that is not dumpable (apt install python3)";
  }
  int tuyau[2];
  int entree[2];
  ASSERT_EQ(::pipe2(tuyau, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(entree, O_CLOEXEC), 0);
  Descripteur lecture(tuyau[0]);
  Descripteur ecriture(tuyau[1]);
  Descripteur entreeLue(entree[0]);
  Descripteur entreeEcrite(entree[1]);  // held open: the process waits on it until the end
  auto lance =
      Processus::lancer({.programme = "/usr/bin/python3",
                         .arguments = {"/usr/bin/python3", "-c",
                                       "import ctypes, sys\n"
                                       "ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)  # PR_SET_DUMPABLE\n"
                                       "print('pret', flush=True)\n"
                                       "sys.stdin.read()\n"},
                         .redirections = {{0, entreeLue.get()}, {1, ecriture.get()}}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Processus>>(lance));
  auto& processus = std::get<std::unique_ptr<Processus>>(lance);
  ecriture.fermer();
  entreeLue.fermer();
  // Its line, perhaps in several writes: not dumpable from there on.
  std::string pret;
  char octet = 0;
  while (pret.find('\n') == std::string::npos && ::read(lecture.get(), &octet, 1) == 1) {
    pret.push_back(octet);
  }
  ASSERT_EQ(pret, "pret\n");
  const std::vector<pid_t> trouves = processusLancesDepuis("/usr/bin");
  EXPECT_NE(std::find(trouves.begin(), trouves.end(), processus->pid()), trouves.end())
      << "pid " << processus->pid();
  entreeEcrite.fermer();
  processus->attendreEtRecolter();
}

}  // namespace
}  // namespace mirune::demo
