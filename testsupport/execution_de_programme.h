// Runs a program to its end and keeps what it wrote: for the tests of the programs' command
// lines (their help, their version, their errors). Standard input is /dev/null.
//
// Any thread; each call has its own child and pipes.
#pragma once

#include <string>
#include <vector>

namespace mirune::test {

struct Execution {
  int code = -1;  // the exit status; -1 when it could not run or was killed
  std::string sortie;
  std::string erreurs;
};

Execution executerProgramme(const std::string& programme, std::vector<std::string> arguments);

}  // namespace mirune::test
