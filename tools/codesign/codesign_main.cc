// mirune-codesign: signs and verifies bundles (see tools/codesign/commande.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/codesign/commande.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return mirune::codesign::executer(arguments, std::cout, std::cerr);
}
