// EnvironnementDeTest: everything the host and the system give a FinderSync, made for one
// test and put in place of the process-wide singletons before the instance is built: a
// recording Finder controller, a captured log, an extension bundle in a temporary folder
// (identifier, version, application groups) made the main bundle, and a group container
// under a home folder of the test's own. Puts back what it replaced when it goes.
//
// Owned by one test thread; construct the FinderSync after configurer().
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/bundle.h"
#include "platform/base/conteneur.h"
#include "platform/base/journal.h"
#include "platform/hote/finder_sync.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/journal_capture.h"

namespace mirune::test {

class EnvironnementDeTest {
 public:
  static constexpr const char* groupe = "M1RUNE4F7Q.cloud.mirune.bureau";

  EnvironnementDeTest()
      : controleur(std::make_shared<ControleurEnregistreur>()),
        journal(std::make_shared<PuitsCapture>()),
        bundle(dossier.sous("Mirune.app/Contents/PlugIns/Finder.appex")) {
    bundle.identifiant("cloud.mirune.bureau.finder").version("1.4.2").groupes({groupe});
  }

  // Writes the bundle and puts it and the container look-up in place.
  void configurer() {
    bundle.ecrire();
    auto principal = Bundle::ouvrir(bundle.chemin());
    principal_.emplace(bundlePrincipalDuProcessus(), principal);
    const std::string maisonDuConteneur = maison();
    std::error_code erreur;
    std::filesystem::create_directories(maisonDuConteneur, erreur);
    recherche_.emplace(
        rechercheDeConteneurDuProcessus(),
        std::make_shared<ConteneursDeGroupe>(
            [maisonDuConteneur] { return std::optional<std::string>(maisonDuConteneur); },
            [principal] { return principal; }));
  }

  // The home folder, "maison" in the test's folder unless a test chose another (before
  // configurer()).
  std::string maison() const {
    return maisonChoisie.empty() ? dossier.sous("maison") : maisonChoisie;
  }
  std::string conteneur() const { return maison() + "/.local/share/group-containers/" + groupe; }
  // Writes "racines.json" in the container.
  void ecrireRacines(const std::vector<std::string>& racines) const {
    std::string texte = R"({"v":1,"racines":[)";
    for (std::size_t i = 0; i < racines.size(); ++i) {
      texte += (i ? ",\"" : "\"") + racines[i] + "\"";
    }
    texte += "]}";
    ecrireFichier(conteneur() + "/racines.json", texte);
  }

  DossierTemporaire dossier;
  std::string maisonChoisie;
  std::shared_ptr<ControleurEnregistreur> controleur;
  std::shared_ptr<PuitsCapture> journal;
  BundleDeTest bundle;

 private:
  const ObjetDuProcessus<FIFinderSyncController>::Remplacement controleurEnPlace_{
      controleurDuProcessus(), controleur};
  const ObjetDuProcessus<Puits>::Remplacement journalEnPlace_{puitsDuProcessus(), journal};
  std::optional<ObjetDuProcessus<const Bundle>::Remplacement> principal_;
  std::optional<ObjetDuProcessus<RechercheDeConteneur>::Remplacement> recherche_;
};

}  // namespace mirune::test
