/*
 * Checks how Configuration is derived from an extension's bundle identifier and what code
 * requirement it then gives. The two accepted identifiers drop their ".finder" suffix, and the
 * group is the team string, a dot, then what remains. The flag is true only for the mise-au-point
 * identifier. Each malformed variant gives an empty result. The production requirement names the
 * signing certificates and the team, while the mise-au-point one names only the identifier.
 */
#include "extension/configuration.h"

#include <gtest/gtest.h>

#include <cctype>

namespace mirune {
namespace {

TEST(Configuration, EquipeEstDixMajusculesOuChiffres) {
  ASSERT_EQ(Configuration::equipe.size(), 10u);
  for (char c : Configuration::equipe) {
    // The casts are needed because isupper and isdigit take an int, and passing a negative char to
    // them is undefined.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) ||
                std::isdigit(static_cast<unsigned char>(c)));
  }
}

TEST(Configuration, IdentifiantsAcceptes) {
  const std::string equipe(Configuration::equipe);
  // For example, "cloud.mirune.bureau.finder" gives "cloud.mirune.bureau", the group
  // "<team>.cloud.mirune.bureau", and false.
  EXPECT_EQ(Configuration::depuisIdentifiant("cloud.mirune.bureau.finder"),
            (Configuration{"cloud.mirune.bureau", equipe + ".cloud.mirune.bureau", false}));
  EXPECT_EQ(Configuration::depuisIdentifiant("cloud.mirune.bureau.mise-au-point.finder"),
            (Configuration{"cloud.mirune.bureau.mise-au-point",
                           equipe + ".cloud.mirune.bureau.mise-au-point", true}));
}

TEST(Configuration, IdentifiantsRefuses) {
  // Each refused string differs from an accepted one in a single way: empty, no suffix, suffix
  // alone, doubled suffix, unknown middle part, capitals, trailing space, extra leading character,
  // or mise-au-point without suffix.
  for (std::string_view identifiant : {
           "",
           "cloud.mirune.bureau",
           ".finder",
           "cloud.mirune.bureau.finder.finder",
           "cloud.mirune.bureau.autre.finder",
           "Cloud.mirune.bureau.finder",
           "cloud.mirune.bureau.finder ",
           "xcloud.mirune.bureau.finder",
           "cloud.mirune.bureau.mise-au-point",
           "cloud.mirune.bureau.FINDER",
       }) {
    // The identifier is streamed into the failure message so that a failure names which one was
    // wrongly accepted.
    EXPECT_FALSE(Configuration::depuisIdentifiant(identifiant)) << identifiant;
  }
}

TEST(Configuration, ExigenceDeProductionNommeLeSignataire) {
  const auto configuration = Configuration::depuisIdentifiant("cloud.mirune.bureau.finder");
  ASSERT_TRUE(configuration);
  // The team string ends the requirement as the leaf certificate's subject OU, after the anchor
  // and the two certificate-field clauses.
  EXPECT_EQ(configuration->exigenceApplication(),
            "identifier \"cloud.mirune.bureau\" and anchor apple generic"
            " and certificate 1[field.1.2.840.113635.100.6.2.6]"
            " and certificate leaf[field.1.2.840.113635.100.6.1.13]"
            " and certificate leaf[subject.OU] = \"" +
                std::string(Configuration::equipe) + "\"");
}

TEST(Configuration, ExigenceDeMiseAuPointNeNommeQueLIdentifiant) {
  const auto configuration =
      Configuration::depuisIdentifiant("cloud.mirune.bureau.mise-au-point.finder");
  ASSERT_TRUE(configuration);
  // No certificate clause here, so any signer of a build with this identifier meets it.
  EXPECT_EQ(configuration->exigenceApplication(),
            "identifier \"cloud.mirune.bureau.mise-au-point\"");
}

}  // namespace
}  // namespace mirune
