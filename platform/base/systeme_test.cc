#include "platform/base/systeme.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace mirune {
namespace {

// Sets an environment variable for the life of the scope.
class VariableTemporaire {
 public:
  VariableTemporaire(const char* nom, const char* valeur) : nom_(nom) {
    if (const char* ancienne = ::getenv(nom)) ancienne_ = ancienne;
    ::setenv(nom, valeur, 1);
  }
  ~VariableTemporaire() {
    if (ancienne_) {
      ::setenv(nom_, ancienne_->c_str(), 1);
    } else {
      ::unsetenv(nom_);
    }
  }

 private:
  const char* nom_;
  std::optional<std::string> ancienne_;
};

TEST(DossierDeDepart, VientDeLaBaseDesUtilisateursJamaisDeHome) {
  const struct passwd* entree = ::getpwuid(::getuid());
  std::optional<std::string> attendu;
  if (entree != nullptr && entree->pw_dir != nullptr && entree->pw_dir[0] != '\0') {
    attendu = entree->pw_dir;
  }
  VariableTemporaire home("HOME", "/nulle-part/ailleurs");
  EXPECT_EQ(dossierDeDepart(), attendu);
}

}  // namespace
}  // namespace mirune
