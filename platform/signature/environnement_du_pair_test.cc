// The environment variables that make code load: found by name or by family, anywhere in
// an environment as the kernel shows it, and nothing else.
#include "platform/signature/environnement_du_pair.h"

#include <string>

#include "gtest/gtest.h"

namespace mirune {
namespace {

using namespace std::string_literals;

TEST(EnvironnementDuPair, LesVariablesQuiChargentDuCodeSeulement) {
  const struct {
    std::string environnement;
    const char* trouvee;  // nullptr: none
  } cas[] = {
      {"HOME=/home/moi\0PATH=/usr/bin\0LANG=fr_FR.UTF-8\0"s, nullptr},
      {""s, nullptr},
      {"HOME=/home/moi\0LD_PRELOAD=/tmp/x.so\0"s, "LD_"},
      {"LD_LIBRARY_PATH=/tmp\0"s, "LD_"},
      {"LD_AUDIT=/tmp/a.so\0"s, "LD_"},
      {"LD_UNE_VARIABLE_A_VENIR=1\0"s, "LD_"},
      {"OPENSSL_CONF=/tmp/o.cnf\0"s, "OPENSSL_CONF"},
      {"OPENSSL_MODULES=/tmp\0"s, "OPENSSL_MODULES"},
      {"OPENSSL_ENGINES=/tmp\0"s, "OPENSSL_ENGINES"},
      {"GCONV_PATH=/tmp\0"s, "GCONV_PATH"},
      // Only the name counts, whole: a value or a longer name is no match.
      {"X=LD_PRELOAD\0"s, nullptr},
      {"GCONV_PATHS=/tmp\0"s, nullptr},
      {"MY_LD_PRELOAD=/tmp/x.so\0"s, nullptr},
      // The last entry without its zero byte, an entry without "=".
      {"PATH=/usr/bin\0GCONV_PATH=/tmp"s, "GCONV_PATH"},
      {"LD_PRELOAD\0"s, "LD_"},
  };
  for (const auto& un : cas) {
    const auto trouvee = premiereVariableDangereuse(un.environnement);
    if (un.trouvee == nullptr) {
      EXPECT_FALSE(trouvee.has_value()) << un.environnement << ": " << trouvee->nom;
    } else {
      ASSERT_TRUE(trouvee.has_value()) << un.environnement;
      EXPECT_EQ(trouvee->nom, un.trouvee);
      EXPECT_FALSE(trouvee->raison.empty());
    }
  }
}

}  // namespace
}  // namespace mirune
