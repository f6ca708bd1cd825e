/*
 * Tests the path helpers, the choice of unit, the route sentences, and ouvrirLApplication. The
 * fixture writes bundles in a temporary folder and records workspace requests without running
 * them. Each recorded completion runs only when a test calls terminer, and the captured log is
 * checked afterwards. The last two tests go through the real Linux workspace instead, wrapped in
 * EspaceObserve. That wrapper lets a test wait until the completions have returned before reading
 * the log.
 */
#include "extension/ouverture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/verrou.h"
#include "platform/hote/espace_de_travail_linux.h"
#include "testsupport/application_de_test.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/espace_de_travail_enregistreur.h"
#include "testsupport/journal_capture.h"

namespace mirune {
namespace {

using test::BundleDeTest;
using test::EspaceDeTravailEnregistreur;
using namespace std::chrono_literals;

// Bundles written with "cloud.mirune.bureau" pass with production and are refused with
// miseAuPoint; the debug identifier works the other way round.
const Configuration production{"cloud.mirune.bureau", "M1RUNE4F7Q.cloud.mirune.bureau", false};
const Configuration miseAuPoint{"cloud.mirune.bureau.mise-au-point",
                                "M1RUNE4F7Q.cloud.mirune.bureau.mise-au-point", true};
// Appended to a bundle path, this leaves exactly three components to remove.
const std::string extension = "/Contents/PlugIns/Finder.appex";
const ErreurDOuverture echec{ErreurDOuverture::Cause::lancementImpossible, 2};

// The entry the capture should hold, with the subsystem and category of the fixture's
// Journaliseur.
Entree erreur(std::string_view phrase) {
  return Entree{Niveau::erreur, "cloud.mirune.bureau.finder", "finder", std::string(phrase)};
}

TEST(EmplacementDeLApplication, TroisNiveauxPlusHaut) {
  EXPECT_EQ(applicationAutourDe("/Applications/A.app/Contents/PlugIns/B.appex"),
            "/Applications/A.app");
  EXPECT_EQ(applicationAutourDe("/Applications/A.app/Contents/PlugIns/B.appex/"),
            "/Applications/A.app");
  // The doubled slash is absorbed by the trailing-slash strip, so it still counts as one step.
  EXPECT_EQ(applicationAutourDe("/A.app/Contents/PlugIns//B.appex"), "/A.app");
  EXPECT_EQ(applicationAutourDe("/Contents/PlugIns/B.appex"), "/");
  // Only two real components: the third removal leaves "/" unchanged.
  EXPECT_EQ(applicationAutourDe("/PlugIns/B.appex"), "/");
  EXPECT_EQ(applicationAutourDe(""), "");
  EXPECT_EQ(sansDernierComposant("/a"), "/");
  EXPECT_EQ(sansDernierComposant("/"), "/");
  EXPECT_EQ(sansDernierComposant("a"), "");
  EXPECT_EQ(sansDernierComposant("a/b"), "a");
}

TEST(EmplacementDeLApplication, ExtensionDuDernierComposant) {
  EXPECT_EQ(extensionDuChemin("/Applications/Mirune.app"), "app");
  EXPECT_EQ(extensionDuChemin("/Applications/Mirune.app/"), "app");
  // Returned as written, with its case; ouvrirLApplication compares it to "app" and so rejects it.
  EXPECT_EQ(extensionDuChemin("/Applications/Mirune.App"), "App");
  EXPECT_EQ(extensionDuChemin("/x/Mirune.app.bak"), "bak");
  // Only the last component counts, so the ".app" of a parent folder is ignored.
  EXPECT_EQ(extensionDuChemin("/x.app/Mirune"), "");
  EXPECT_EQ(extensionDuChemin("/x/Mirune."), "");
  EXPECT_EQ(extensionDuChemin("/"), "");
  EXPECT_EQ(extensionDuChemin(""), "");
}

class Ouvrir : public ::testing::Test {
 protected:
  // The application bundle at <dossier>/<nom> with that identifier (none when nothing).
  std::string application(const std::string& nom, std::optional<std::string> identifiant) {
    // Writes the bundle at dossier/nom and returns its path, which the tests then extend with
    // `extension`.
    BundleDeTest bundle(dossier.sous(nom));
    if (identifiant) bundle.identifiant(*identifiant);
    return bundle.ecrire();
  }

  Ouverture ouvrir(const std::optional<Configuration>& configuration,
                   const std::string& bundleDeLExtension) {
    return ouvrirLApplication(configuration, bundleDeLExtension, journal, vivant, espace);
  }

  test::DossierTemporaire dossier;
  CaptureDuJournal capture;
  const Journaliseur journal{"cloud.mirune.bureau.finder", "finder"};
  // The only strong reference: resetting it expires vivant, which silences later completions.
  std::shared_ptr<int> proprietaire = std::make_shared<int>(0);
  std::weak_ptr<const void> vivant = proprietaire;
  // Records each openApplication call with its path and settings; terminer later runs the pending
  // completions and returns how many it ran.
  EspaceDeTravailEnregistreur espace;
};

TEST_F(Ouvrir, LApplicationQuiContientLExtensionAvecSesDeuxReglages) {
  const std::string mirune = application("Mirune.app", "cloud.mirune.bureau");
  const std::string debug = application("Debug.app", "cloud.mirune.bureau.mise-au-point");

  EXPECT_EQ(ouvrir(production, mirune + extension), Ouverture::demandee);
  // The trailing slash on the extension path still resolves to the same bundle.
  EXPECT_EQ(ouvrir(miseAuPoint, debug + extension + "/"), Ouverture::demandee);
  // Two gestures, two independent requests.
  EXPECT_EQ(ouvrir(production, mirune + extension), Ouverture::demandee);

  const auto ouvertures = espace.ouvertures();
  ASSERT_EQ(ouvertures.size(), 3u);
  EXPECT_EQ(ouvertures[0].chemin, mirune);
  EXPECT_EQ(ouvertures[1].chemin, debug);
  EXPECT_EQ(ouvertures[2].chemin, mirune);
  for (const auto& ouverture : ouvertures) {
    EXPECT_TRUE(ouverture.configuration.activates);
    EXPECT_FALSE(ouverture.configuration.addsToRecentItems);
    // Not where the package installs it: never through the installed one's unit.
    EXPECT_EQ(ouverture.configuration.serviceUtilisateur, "");
  }
  // Success with no route sentence leaves the log empty.
  EXPECT_EQ(espace.terminer(std::nullopt), 3u);  // opened: nothing to say
  EXPECT_TRUE(capture->entrees().empty());
}

TEST(ServiceDeLApplication, SeulementLApplicationInstalleeParLePaquet) {
  // Only the suffix is checked, since the prefix comes from the build.
  EXPECT_TRUE(applicationInstallee().ends_with("/lib/mirune/Mirune.app"));
  const std::string installee = "/usr/lib/mirune/Mirune.app";
  struct Cas {
    std::string application;
    std::string service;
  } const cas[] = {
      {installee, "mirune.service"},
      {"/usr/lib/mirune/Mirune.app/", ""},  // never seen: the path comes without the slash
      {"/home/u/.local/share/mirune/Mirune.app", ""},
      {"/tmp/racine/usr/lib/mirune/Mirune.app", ""},
      {"/usr/lib/mirune/Autre.app", ""},
      {"", ""},
  };
  // The installed path is passed in explicitly, so the cases do not depend on where the build
  // installs.
  for (const Cas& c : cas) {
    EXPECT_EQ(serviceDeLApplicationA(c.application, installee), c.service) << c.application;
  }
}

// The second path is not even inside a bundle; with no identity, it is never looked at.
TEST_F(Ouvrir, RienSansIdentiteAcceptee) {
  const std::string mirune = application("Mirune.app", "cloud.mirune.bureau");
  EXPECT_EQ(ouvrir(std::nullopt, mirune + extension), Ouverture::aucune);
  EXPECT_EQ(ouvrir(std::nullopt, "/ailleurs/Finder.appex"), Ouverture::aucune);
  EXPECT_TRUE(espace.ouvertures().empty());
  EXPECT_TRUE(capture->entrees().empty());
}

TEST_F(Ouvrir, IntrouvableAilleursQueTroisNiveauxDansUneApplication) {
  application("Mirune.app", "cloud.mirune.bureau");
  application("Mirune.App", "cloud.mirune.bureau");
  application("Mirune.app.bak", "cloud.mirune.bureau");
  application("Autre.app", "cloud.mirune.bureau.mise-au-point");
  application("Casse.app", "Cloud.Mirune.Bureau");
  application("Espace.app", "cloud.mirune.bureau ");
  application("SansIdentifiant.app", std::nullopt);
  // A plain file at the bundle's place must also give introuvable.
  ASSERT_TRUE(test::ecrireFichier(dossier.sous("Fichier.app"), "pas un dossier"));

  struct Cas {
    const char* quoi;
    std::string bundleDeLExtension;
  };
  const std::vector<Cas> cas = {
      {"run from a build folder", dossier.sous("build/extension/Finder.appex")},
      {"two levels inside", dossier.sous("Mirune.app/PlugIns/Finder.appex")},
      {"four levels inside", dossier.sous("Mirune.app/Contents/PlugIns/Sous/Finder.appex")},
      {"extension App", dossier.sous("Mirune.App") + extension},
      {"extension bak", dossier.sous("Mirune.app.bak") + extension},
      {"the other variant's identifier", dossier.sous("Autre.app") + extension},
      {"identifier in other letter case", dossier.sous("Casse.app") + extension},
      {"identifier with a trailing space", dossier.sous("Espace.app") + extension},
      {"no identifier", dossier.sous("SansIdentifiant.app") + extension},
      {"no such folder", dossier.sous("Absente.app") + extension},
      {"a file, not a folder", dossier.sous("Fichier.app") + extension},
      {"at the top of the file system", "/Contents/PlugIns/Finder.appex"},
      {"unknown location", ""},
  };
  for (const Cas& c : cas) {
    // Cleared before each case so that each case expects exactly one entry.
    capture->effacer();
    EXPECT_EQ(ouvrir(production, c.bundleDeLExtension), Ouverture::introuvable) << c.quoi;
    EXPECT_EQ(capture->entrees(),
              std::vector<Entree>{erreur("application introuvable à côté de l'extension")})
        << c.quoi;
  }
  // No failing case reached the workspace.
  EXPECT_TRUE(espace.ouvertures().empty());

  // And the other way round: the debug identity refuses the production application.
  capture->effacer();
  EXPECT_EQ(ouvrir(miseAuPoint, dossier.sous("Mirune.app") + extension), Ouverture::introuvable);
  EXPECT_EQ(capture->entrees(),
            std::vector<Entree>{erreur("application introuvable à côté de l'extension")});
}

TEST_F(Ouvrir, UnEchecDOuvertureSEcritUneFois) {
  const std::string mirune = application("Mirune.app", "cloud.mirune.bureau");
  ASSERT_EQ(ouvrir(production, mirune + extension), Ouverture::demandee);
  // The log stays empty until terminer runs the completion.
  EXPECT_TRUE(capture->entrees().empty());  // nothing before the completion
  // One request pending, so one completion runs, and the failure sentence is written exactly once.
  EXPECT_EQ(espace.terminer(echec), 1u);
  EXPECT_EQ(capture->entrees(), std::vector<Entree>{erreur("l'application ne s'ouvre pas")});
}

// Through the installed application's unit, the log says which way the application was
// started; a slow systemd shows there.
TEST_F(Ouvrir, LaVoieDOuvertureSEcrit) {
  EXPECT_EQ(phraseDeLaVoie(VoieDOuverture::executable, "mirune.service"), std::nullopt);
  EXPECT_EQ(phraseDeLaVoie(VoieDOuverture::service, "mirune.service"),
            "application ouverte par son unité systemd « mirune.service »");
  EXPECT_EQ(phraseDeLaVoie(VoieDOuverture::executableApresEchec, "mirune.service"),
            "l'unité systemd « mirune.service » ne démarre pas : application lancée directement "
            "depuis son bundle");
  // The "2 s" pins EspaceDeTravailLinux::attenteDuService to two seconds.
  EXPECT_EQ(phraseDeLaVoie(VoieDOuverture::executableApresSilence, "mirune.service"),
            "systemd n'a pas répondu en 2 s : application lancée directement depuis son bundle");

  const std::string mirune = application("Mirune.app", "cloud.mirune.bureau");
  ASSERT_EQ(ouvrir(production, mirune + extension), Ouverture::demandee);
  // Success by the direct route after systemd's silence; the sentence is written at level default,
  // not error.
  EXPECT_EQ(espace.terminer(std::nullopt, VoieDOuverture::executableApresSilence), 1u);
  const auto entrees = capture->entrees();
  ASSERT_EQ(entrees.size(), 1u);
  EXPECT_EQ(entrees[0].niveau, Niveau::defaut);
  EXPECT_EQ(entrees[0].phrase,
            "systemd n'a pas répondu en 2 s : application lancée directement depuis son bundle");
}

TEST_F(Ouvrir, LaCompletionNEcritRienQuandLeProprietaireEstParti) {
  const std::string mirune = application("Mirune.app", "cloud.mirune.bureau");
  ASSERT_EQ(ouvrir(production, mirune + extension), Ouverture::demandee);
  // The owner leaves before the completion runs, so even a failure writes nothing.
  proprietaire.reset();
  EXPECT_EQ(espace.terminer(echec), 1u);
  EXPECT_TRUE(capture->entrees().empty());
}

// Forwards to the Linux workspace and tells when each completion has returned.
class EspaceObserve final : public EspaceDeTravail {
 public:
  // Forwards the real workspace's outcome to the given completion, then counts it. Counting after
  // the completion returns means a successful wait also covers the log writes.
  void openApplication(const std::string& chemin, const NSWorkspaceOpenConfiguration& configuration,
                       CompletionDOuverture completion) override {
    systeme_->openApplication(
        chemin, configuration,
        [this, completion = std::move(completion)](IssueDOuverture issue) mutable {
          completion(std::move(issue));
          VerrouTenu tenu(verrou_);
          ++rendues_;
          condition_.reveillerTous();
        });
  }
  // Waits at most 20 s in all. The loop re-checks the count after every wakeup, and returns false
  // only once the deadline has passed with fewer completions than asked for.
  bool attendre(int nombre) {
    const auto echeance = std::chrono::steady_clock::now() + 20s;
    VerrouTenu tenu(verrou_);
    while (rendues_ < nombre) {
      if (!condition_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        return rendues_ >= nombre;
      }
    }
    return true;
  }

 private:
  // The real Linux workspace, which actually starts the bundle's executable.
  const std::shared_ptr<EspaceDeTravail> systeme_ = std::make_shared<EspaceDeTravailLinux>();
  Verrou verrou_;
  Condition condition_;
  int rendues_ GUARDED_BY(verrou_) = 0;
};

TEST_F(Ouvrir, DemarreVraimentLApplicationQuiContientLExtension) {
  // The executable is expected at Contents/MacOS/Mirune; its report gives the arguments it was
  // started with and its pid.
  const std::string mirune =
      test::construireApplicationDeTest(dossier.chemin(), "Mirune.app", "cloud.mirune.bureau");
  ASSERT_FALSE(mirune.empty());
  EspaceObserve systeme;
  ASSERT_EQ(ouvrirLApplication(production, mirune + extension, journal, vivant, systeme),
            Ouverture::demandee);

  const auto rapport = test::attendreRapport(mirune + "/Contents/MacOS/Mirune");
  ASSERT_TRUE(rapport.has_value());
  // Started with its own path as its only argument.
  EXPECT_EQ(rapport->arguments, std::vector<std::string>{mirune + "/Contents/MacOS/Mirune"});
  ASSERT_TRUE(systeme.attendre(1));
  // The bundle is not at the installed path, so it is started directly, and the successful
  // completion writes nothing.
  EXPECT_TRUE(capture->entrees().empty());
  // Waits for the started process to be reaped.
  EXPECT_TRUE(test::attendreRecolte(rapport->pid));
}

TEST_F(Ouvrir, UnExecutableAbsentSeRapporteParLaCompletion) {
  // The right application, whose executable is missing: the system cannot open it.
  BundleDeTest(dossier.sous("Mirune.app"))
      .identifiant("cloud.mirune.bureau")
      .executable("Mirune")
      .ecrire();
  EspaceObserve systeme;
  ASSERT_EQ(ouvrirLApplication(production, dossier.sous("Mirune.app") + extension, journal, vivant,
                               systeme),
            Ouverture::demandee);
  // The completion must have returned before the log is read.
  ASSERT_TRUE(systeme.attendre(1));
  EXPECT_EQ(capture->entrees(), std::vector<Entree>{erreur("l'application ne s'ouvre pas")});
}

}  // namespace
}  // namespace mirune
