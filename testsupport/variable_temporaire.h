// VariableTemporaire: an environment variable set (or removed) for the life of a scope, then
// put back as it was. Tests only; the environment is the process's, so tests that use it
// must not run threads that read it meanwhile.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace mirune::test {

class VariableTemporaire {
 public:
  // `valeur` null removes the variable for the scope.
  VariableTemporaire(const char* nom, const char* valeur) : nom_(nom) {
    if (const char* ancienne = std::getenv(nom)) ancienne_ = ancienne;
    if (valeur != nullptr) {
      ::setenv(nom, valeur, 1);
    } else {
      ::unsetenv(nom);
    }
  }
  ~VariableTemporaire() {
    if (ancienne_) {
      ::setenv(nom_.c_str(), ancienne_->c_str(), 1);
    } else {
      ::unsetenv(nom_.c_str());
    }
  }
  VariableTemporaire(const VariableTemporaire&) = delete;
  VariableTemporaire& operator=(const VariableTemporaire&) = delete;

 private:
  const std::string nom_;
  std::optional<std::string> ancienne_;
};

}  // namespace mirune::test
