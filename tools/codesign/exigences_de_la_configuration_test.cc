// The two requirement texts the extension really builds (Configuration::exigenceApplication),
// checked by the command against bundles signed in every way that matters: the release text
// needs the chain, both markers and the team as the leaf's OU; the debug text needs the
// signing identifier alone.
#include <sstream>
#include <string>

#include "extension/configuration.h"
#include "gtest/gtest.h"
#include "platform/signature/exigence.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pki_de_test.h"
#include "tools/codesign/commande.h"

namespace mirune::codesign {
namespace {

using test::PkiDeTest;

// For each case, writes a fresh bundle with the release or debug application identifier, signs it
// as the case says, then checks both real requirement texts with the test root trusted. Each sign
// call must succeed, so only verify decides the expected outcome.
TEST(ExigencesDeLaConfiguration, SeLisentEtSeComportentCommeAttendu) {
  // The release text names Configuration::equipe, so the test leaf must carry that same team for
  // the good-chain release case to be accepted.
  ASSERT_EQ(Configuration::equipe, test::equipeDeTest);
  const auto diffusion = Configuration::depuisIdentifiant("cloud.mirune.bureau.finder");
  const auto miseAuPoint =
      Configuration::depuisIdentifiant("cloud.mirune.bureau.mise-au-point.finder");
  ASSERT_TRUE(diffusion && miseAuPoint);
  ASSERT_TRUE(exigence::analyser(diffusion->exigenceApplication()).has_value());
  ASSERT_TRUE(exigence::analyser(miseAuPoint->exigenceApplication()).has_value());

  const PkiDeTest pki = PkiDeTest::creer();
  test::DossierTemporaire dossier;
  const std::string racine = dossier.sous("racine.pem"), feuille = dossier.sous("feuille.pem"),
                    cle = dossier.sous("feuille.key"), intermediaire = dossier.sous("inter.pem");
  ASSERT_TRUE(test::ecrireFichier(racine, test::enPem(pki.racine.certificat.get())));
  ASSERT_TRUE(test::ecrireFichier(feuille, test::enPem(pki.feuille.certificat.get())));
  ASSERT_TRUE(test::ecrireFichier(cle, test::enPem(pki.feuille.cle.get())));
  ASSERT_TRUE(test::ecrireFichier(intermediaire, test::enPem(pki.intermediaire.certificat.get())));
  // A second leaf from the same intermediate, differing in its unit set to AUTRE12345; the release
  // text refusing it isolates the team check.
  test::OptionsDeCertificat autreEquipe = test::optionsDeFeuille();
  autreEquipe.unite = "AUTRE12345";
  const test::Certifie autre = test::emettre(autreEquipe, &pki.intermediaire);
  const std::string autreFeuille = dossier.sous("autre.pem"), autreCle = dossier.sous("autre.key");
  ASSERT_TRUE(test::ecrireFichier(autreFeuille, test::enPem(autre.certificat.get())));
  ASSERT_TRUE(test::ecrireFichier(autreCle, test::enPem(autre.cle.get())));

  // Each row gives the sign options, whether the bundle gets the debug identifier, and whether
  // each requirement should accept the result.
  const struct {
    const char* cas;
    std::vector<std::string> signature;  // options of "sign"
    bool pourMiseAuPoint;                // identifier of the debug application
    bool diffusionAccepte;
    bool miseAuPointAccepte;
  } cas[] = {
      {"ad hoc, release identifier", {}, false, false, false},
      {"ad hoc, debug identifier", {}, true, false, true},
      {"good chain, release identifier",
       {"--cert", feuille, "--key", cle, "--chain", intermediaire},
       false,
       true,
       false},
      {"good chain, debug identifier",
       {"--cert", feuille, "--key", cle, "--chain", intermediaire},
       true,
       false,
       true},
      {"other team, release identifier",
       {"--cert", autreFeuille, "--key", autreCle, "--chain", intermediaire},
       false,
       false,
       false},
  };
  // numero gives every case its own folder (b1/M.app, b2/M.app and so on), so no bundle carries an
  // earlier case's signature.
  int numero = 0;
  for (const auto& un : cas) {
    const std::string identifiant =
        un.pourMiseAuPoint ? miseAuPoint->application : diffusion->application;
    const std::string bundle =
        test::BundleDeTest(dossier.sous("b" + std::to_string(++numero) + "/M.app"))
            .identifiant(identifiant)
            .executable("M")
            .ecrire();
    ASSERT_TRUE(test::ecrireFichier(bundle + "/Contents/MacOS/M", "programme"));
    std::vector<std::string> signer = {"sign"};
    signer.insert(signer.end(), un.signature.begin(), un.signature.end());
    signer.push_back(bundle);
    std::ostringstream sortie, erreurs;
    ASSERT_EQ(executer(signer, sortie, erreurs), reussite) << erreurs.str();

    // Each bundle is checked against both texts; the case's flag turns into reussite when the text
    // should accept and echec when it should refuse.
    for (const bool pourLaDiffusion : {true, false}) {
      const std::string texte = (pourLaDiffusion ? diffusion : miseAuPoint)->exigenceApplication();
      const bool attendu = pourLaDiffusion ? un.diffusionAccepte : un.miseAuPointAccepte;
      EXPECT_EQ(executer({"verify", "--requirement", texte, "--trusted-roots", racine, bundle},
                         sortie, erreurs),
                attendu ? reussite : echec)
          << un.cas << (pourLaDiffusion ? ", release requirement" : ", debug requirement");
    }
  }
}

}  // namespace
}  // namespace mirune::codesign
