/*
 * Checks that dossierDeDepart reads the user database: the expected value comes straight from
 * getpwuid, and HOME names another folder while the call is made.
 */
#include "platform/base/systeme.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "testsupport/variable_temporaire.h"

namespace mirune {
namespace {

using test::VariableTemporaire;

TEST(DossierDeDepart, VientDeLaBaseDesUtilisateursJamaisDeHome) {
  const struct passwd* entree = ::getpwuid(::getuid());
  std::optional<std::string> attendu;
  // Mirrors the rule that an absent entry or an empty home field gives nothing.
  if (entree != nullptr && entree->pw_dir != nullptr && entree->pw_dir[0] != '\0') {
    attendu = entree->pw_dir;
  }
  VariableTemporaire home("HOME", "/nulle-part/ailleurs");
  EXPECT_EQ(dossierDeDepart(), attendu);
}

}  // namespace
}  // namespace mirune
