/*
 * Checks the fast reader against lines written by the protocol's own Demande, and checks the ready
 * answers against the protocol's Message parser. This shows that both sides of a benchmark agree
 * with the real extension.
 */
#include "testsupport/reponses_pretes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/demande.h"
#include "protocol/message.h"

namespace mirune::test {
namespace {

TEST(LecteurRapide, LitCeQuIlFautPourRepondreEtRefuseLeReste) {
  struct Cas {
    std::string ligne;
    std::optional<EnTeteDeRequete> attendu;
  };
  // The largest uint64 id must come back whole. A non-string path, a negative id, a missing id, a
  // non-object and an unterminated object must each give nothing.
  const std::vector<Cas> cas = {
      {Demande::pastilles({"/r/a", "/r/b\"c"}).ligne(7).value(), EnTeteDeRequete{7, true, 2}},
      {Demande::pastilles({}).ligne(1).value(), EnTeteDeRequete{1, true, 0}},
      {Demande::etat().ligne(18446744073709551615ULL).value(),
       EnTeteDeRequete{18446744073709551615ULL, false, 0}},
      {Demande::envoyer({"/r/x"}).ligne(3).value(), EnTeteDeRequete{3, false, 1}},
      {"{\"v\":1,\"id\":2,\"q\":\"pastilles\",\"chemins\":[\"/a\",4]}", std::nullopt},
      {"{\"v\":1,\"id\":-2,\"q\":\"pastilles\",\"chemins\":[]}", std::nullopt},
      {"{\"v\":1,\"q\":\"pastilles\",\"chemins\":[]}", std::nullopt},
      {"[1,2]", std::nullopt},
      {"{\"v\":1,\"id\":2,\"q\":\"pastilles\",\"chemins\":[]", std::nullopt},
  };
  LecteurRapide lecteur;
  for (const Cas& c : cas) {
    std::string_view ligne = c.ligne;
    // Demande lines end with 0x0A, which lire expects removed.
    if (!ligne.empty() && ligne.back() == '\n') ligne.remove_suffix(1);
    const auto lu = lecteur.lire(ligne);
    ASSERT_EQ(lu.has_value(), c.attendu.has_value()) << c.ligne;
    if (!lu) continue;
    EXPECT_EQ(lu->id, c.attendu->id) << c.ligne;
    EXPECT_EQ(lu->pastilles, c.attendu->pastilles) << c.ligne;
    EXPECT_EQ(lu->chemins, c.attendu->chemins) << c.ligne;
  }
}

TEST(ReponsesPretes, LExtensionLitUnMotParCheminEtLeBonIdentifiant) {
  const ReponsesPretes pretes("en-cours");
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}}) {
    std::string ligne = "avant";
    // A different id per n, and text already in the string, show that the answer is appended and
    // carries the right identifier.
    pretes.ecrireDans(ligne, 42 + n, n);
    ASSERT_EQ(ligne.substr(0, 5), "avant");
    ASSERT_EQ(ligne.back(), '\n');
    // Drops the five characters of "avant" and the final 0x0A before parsing.
    const auto message = Message::lire(std::string_view(ligne).substr(5, ligne.size() - 6));
    ASSERT_TRUE(message && message->reponse()) << ligne;
    EXPECT_EQ(message->reponse()->id, 42 + n);
    EXPECT_EQ(message->reponse()->reponse.pastilles, std::vector<std::string>(n, "en-cours"));
  }
}

}  // namespace
}  // namespace mirune::test
