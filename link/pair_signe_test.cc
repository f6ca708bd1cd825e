// The link's connection attempt against real signed peers: the listening program runs from
// a signed bundle, and the production code-signing service (with the test authority's
// root as its trust) decides between `relie` and `refuse`.
#include <unistd.h>

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "link/banc_du_lien_test.h"
#include "link/lien.h"
#include "platform/signature/signature_code.h"
#include "platform/signature/signature_linux.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pair_de_test.h"
#include "testsupport/pki_de_test.h"
#include "testsupport/signature_factice.h"

namespace mirune {
namespace {

using test::PkiDeTest;

// Both the bundles' identifier and the identifier the two requirement texts name; only the "wrong
// identifier" case signs under another one.
constexpr std::string_view application = "cloud.mirune.bureau";

// The requirement texts of the two variants, as the extension builds them.
std::string exigenceDeDiffusion() { return test::exigenceDeDiffusion(application); }
std::string exigenceDeMiseAuPoint() { return test::exigenceDeMiseAuPoint(application); }

// Each test gets its own temporary folder for the bundles and the socket, and the Linux signing
// service built on pki_'s policy, so a key from autrePki_ chains to a root that policy does not
// trust.
class LienEtPairSigne : public test::AvecDeuxAutorites {
 protected:
  // Each call builds into a fresh subfolder (b1, b2, …), so a case never reuses or overwrites an
  // earlier case's bundle; a null key is how the table's "ad hoc" cases are signed.
  std::string bundleSigne(std::string_view identifiant, const CleDeSignature* cle) {
    return test::bundleDuPairSigne(dossier_.sous("b" + std::to_string(++bundles_)), identifiant,
                                   cle);
  }

  // The first state the link reports with that peer listening on its socket, once the
  // expected one came (or after 20 seconds without it); nothing when no state came.
  std::optional<std::string> premierEtat(const std::string& bundle, const std::string& exigence,
                                         const std::string& attendu,
                                         std::optional<uid_t> uid = std::nullopt) {
    // The peer listens on finder.sock inside dossier_, the folder the link's settings name below;
    // a uid starts it as that user instead of ours.
    const auto pair = test::PairDeTest::lancer(bundle + "/Contents/MacOS/Mirune",
                                               dossier_.sous("finder.sock"), uid);
    // A peer that did not start gives nothing, which never equals an expected state, so the case
    // fails instead of passing silently.
    if (!pair) return std::nullopt;
    // One attempt, waited on until `attendu` shows up; only the first state is kept, so anything
    // reported after it does not change the result.
    const auto etats =
        test::uneTentative(Lien::Reglages(dossier_.chemin(), exigence), attendu, [](Lien& lien) {
          lien.demarrer();
        })->etats();
    return etats.empty() ? std::nullopt : std::optional<std::string>(etats.front());
  }

  test::DossierTemporaire dossier_;
  test::ServiceInstalle installe_{std::make_shared<SignatureLinux>(pki_->politique())};
  int bundles_ = 0;
};

TEST_F(LienEtPairSigne, RelieOuRefuseSelonLaSignatureDuPair) {
  test::OptionsDeCertificat autreEquipe = test::optionsDeFeuille();
  autreEquipe.unite = "AUTRE12345";
  // The one key from pki_ with every default leaf option; the other keys each differ from it in
  // one respect, so each refusal comes from that difference alone.
  const CleDeSignature bonne = pki_->cleDeSignature();
  const CleDeSignature autreOu =
      pki_->cleDeSignature(test::emettre(autreEquipe, &pki_->intermediaire));
  const CleDeSignature nonFiable = autrePki_->cleDeSignature();
  const auto feuilleAvec = [&](void (*changer)(test::OptionsDeCertificat&)) {
    test::OptionsDeCertificat options = test::optionsDeFeuille();
    changer(options);
    return pki_->cleDeSignature(test::emettre(options, &pki_->intermediaire));
  };
  const CleDeSignature sansMarqueur =
      feuilleAvec([](test::OptionsDeCertificat& o) { o.marqueurFeuille = false; });
  const CleDeSignature expiree = feuilleAvec([](test::OptionsDeCertificat& o) { o.expire = true; });
  const CleDeSignature sansUsage =
      feuilleAvec([](test::OptionsDeCertificat& o) { o.signatureDeCode = false; });

  // `attendu` is a reference bound to test::relie or test::refuse, which outlive the table.
  const struct {
    const char* cas;
    std::string identifiant;
    const CleDeSignature* cle;
    std::string exigence;
    const std::string& attendu;
  } cas[] = {
      {"release, good chain", std::string(application), &bonne, exigenceDeDiffusion(), test::relie},
      {"release, ad hoc", std::string(application), nullptr, exigenceDeDiffusion(), test::refuse},
      {"release, other OU", std::string(application), &autreOu, exigenceDeDiffusion(),
       test::refuse},
      {"release, untrusted root", std::string(application), &nonFiable, exigenceDeDiffusion(),
       test::refuse},
      {"debug, ad hoc", std::string(application), nullptr, exigenceDeMiseAuPoint(), test::relie},
      {"debug, good chain", std::string(application), &bonne, exigenceDeMiseAuPoint(), test::relie},
      {"debug, wrong identifier", "cloud.mirune.autre", nullptr, exigenceDeMiseAuPoint(),
       test::refuse},
      {"release, leaf without its marker", std::string(application), &sansMarqueur,
       exigenceDeDiffusion(), test::refuse},
      {"release, expired leaf", std::string(application), &expiree, exigenceDeDiffusion(),
       test::refuse},
      {"debug, expired leaf", std::string(application), &expiree, exigenceDeMiseAuPoint(),
       test::refuse},
      {"release, no codeSigning usage", std::string(application), &sansUsage, exigenceDeDiffusion(),
       test::refuse},
      {"requirement that does not parse", std::string(application), &bonne,
       exigenceDeDiffusion() + " and", test::refuse},
  };
  // Every case runs the whole attempt with its own bundle, requirement and expected first state;
  // the `cas` label names the failing one.
  for (const auto& un : cas) {
    EXPECT_EQ(premierEtat(bundleSigne(un.identifiant, un.cle), un.exigence, un.attendu), un.attendu)
        << un.cas;
  }
}

// Code that is not, or no longer, what was signed: an unsigned bundle, and a signed one
// whose executable changed by one byte after signing.
TEST_F(LienEtPairSigne, UnPairNonSigneOuModifieEstRefuse) {
  // An unsigned bundle, checked against the debug requirement that accepts an ad hoc signature
  // elsewhere: the refusal comes from the missing signature, not from the requirement.
  const std::string nu =
      test::construireBundleDuPair(dossier_.sous("nu"), "Mirune", application, "Mirune");
  EXPECT_EQ(premierEtat(nu, exigenceDeMiseAuPoint(), test::refuse), test::refuse);

  const CleDeSignature bonne = pki_->cleDeSignature();
  // Same key and requirement as the "release, good chain" case that connects, so the one changed
  // byte is the only cause of the refusal.
  const std::string modifie = bundleSigne(application, &bonne);
  ASSERT_TRUE(test::changerUnOctetDuPair(modifie + "/Contents/MacOS/Mirune"));
  EXPECT_EQ(premierEtat(modifie, exigenceDeDiffusion(), test::refuse), test::refuse);
}

TEST_F(LienEtPairSigne, UnPairSigneDUnAutreUtilisateurEstRefuse) {
  // Starting a listener as uid 65534 needs root, so the test is skipped for any other user.
  if (::geteuid() != 0)
    GTEST_SKIP()
        << "needs root to start a listener as another user: run it as root (sudo scripts/tests.sh)";
  const CleDeSignature bonne = pki_->cleDeSignature();
  // A correctly signed peer of another user: in verifierLePair the user check comes first, so it
  // is refused before its signature is ever read.
  EXPECT_EQ(
      premierEtat(bundleSigne(application, &bonne), exigenceDeDiffusion(), test::refuse, 65534),
      test::refuse);
}

}  // namespace
}  // namespace mirune
