// Start-up of the principal class as the host performs it, in its three lasting states.
#include "extension/finder_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "extension/environnement_de_test.h"
#include "platform/base/systeme.h"
#include "platform/base/verrou.h"
#include "testsupport/png_de_test.h"

namespace mirune {
namespace {

using test::EnvironnementDeTest;

// Builds what the controller is expected to hold: the given folders, the home folder when
// dossierDeDepart finds one, and /Volumes. Being a set, it holds a folder given twice only once.
std::set<std::string> avecMaisonEtVolumes(std::set<std::string> dossiers) {
  if (auto maison = dossierDeDepart()) dossiers.insert(*maison);
  dossiers.insert("/Volumes");
  return dossiers;
}

// Reduces the captured log to level and phrase pairs. On the way it checks that every entry
// carries the extension's subsystem and the "finder" category; these are EXPECTs, so one bad entry
// does not hide the rest.
std::vector<std::pair<Niveau, std::string>> phrases(const PuitsCapture& journal) {
  std::vector<std::pair<Niveau, std::string>> resultat;
  for (const Entree& entree : journal.entrees()) {
    EXPECT_EQ(entree.sousSysteme, "cloud.mirune.bureau.finder");
    EXPECT_EQ(entree.categorie, "finder");
    resultat.emplace_back(entree.niveau, entree.phrase);
  }
  return resultat;
}

// The environment's constructor has already put the recording controller and the captured log in
// place. Each test adjusts the bundle, calls configurer(), and only then builds FinderSync, whose
// constructor performs the whole start-up.
class Demarrage : public ::testing::Test {
 protected:
  EnvironnementDeTest env;
};

TEST_F(Demarrage, IdentiteRefuseeLaisseLExtensionInerteApresLesPastilles) {
  // The identifier lacks ".finder", so it is refused, yet the one badge image given as a resource
  // is still registered first.
  env.bundle.identifiant("cloud.mirune.bureau")
      .ressource("pastille-a-jour-32.png", test::pngDeTest(32, 32));
  env.configurer();
  FinderSync extension;

  const auto appels = env.controleur->appels();
  // Exactly two calls reach the controller: the badge image, then an empty set of watched folders,
  // which is how the inert state shows.
  ASSERT_EQ(appels.size(), 2u);
  EXPECT_EQ(appels[0].genre, Appel::Genre::setBadgeImage);  // the badges come first
  EXPECT_EQ(appels[0].identifiant, "a-jour");
  EXPECT_EQ(appels[1].genre, Appel::Genre::setDirectoryURLs);
  EXPECT_TRUE(appels[1].dossiers.empty());
  EXPECT_EQ(
      phrases(*env.journal),
      (std::vector<std::pair<Niveau, std::string>>{
          {Niveau::erreur, "identifiant d'extension inattendu : aucune pastille, aucun article"}}));
}

TEST_F(Demarrage, SansIdentifiantLExtensionEstInerte) {
  // An Info.plist that is not a property list yields no identifier at all, and that takes the same
  // inert path as a refused one.
  env.bundle.infoPlistBrut("pas une liste de propriétés");
  env.configurer();
  FinderSync extension;
  EXPECT_TRUE(env.controleur->dossiers().empty());
  EXPECT_EQ(
      phrases(*env.journal),
      (std::vector<std::pair<Niveau, std::string>>{
          {Niveau::erreur, "identifiant d'extension inattendu : aucune pastille, aucun article"}}));
}

TEST_F(Demarrage, SansConteneurSurveilleLaMaisonEtVolumes) {
  env.bundle.groupes({});  // not entitled to the group: no container
  env.configurer();
  FinderSync extension;
  // Watched folders are still set without a container, but with no roots read only the home folder
  // and /Volumes remain.
  EXPECT_EQ(env.controleur->dossiers(), avecMaisonEtVolumes({}));
  EXPECT_EQ(phrases(*env.journal),
            (std::vector<std::pair<Niveau, std::string>>{
                {Niveau::erreur,
                 "extension 1.4.2 lancée sans conteneur de groupe : ni prise ni racines, "
                 "aucune pastille"}}));
}

TEST_F(Demarrage, AvecConteneurLitLesRacinesEtLesSurveille) {
  env.configurer();
  // The expected set and the count of 2 in the log show that "/srv/equipe/" comes out without its
  // slash and that "relatif" is not kept.
  env.ecrireRacines({"/srv/partage", "/srv/equipe/", "relatif"});
  FinderSync extension;
  const auto attendus = avecMaisonEtVolumes({"/srv/partage", "/srv/equipe"});
  EXPECT_EQ(env.controleur->dossiers(), attendus);
  const auto journal = phrases(*env.journal);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0],
            std::make_pair(Niveau::defaut,
                           "extension 1.4.2 lancée : 2 dossier(s) synchronisé(s) lu(s), " +
                               std::to_string(attendus.size()) + " surveillé(s)"));
  // The link is created last and started: its first attempt finds no socket.
  EXPECT_TRUE(env.journal->attendre([](const Entree& e) {
    // This line comes from the link's first attempt after the start line, so the test waits for it
    // rather than reading the log at once.
    return e.niveau == Niveau::defaut &&
           e.phrase ==
               "l'application n'est pas ouverte, ou n'a pas ouvert sa prise : aucune pastille, "
               "nouvel essai toutes les cinq secondes";
  }));
}

TEST_F(Demarrage, ConteneurSansFichierDeRacines) {
  // With a container but no roots file, zero roots are read; this is not a failure, and the
  // running start line is still written.
  env.configurer();
  FinderSync extension;
  const auto attendus = avecMaisonEtVolumes({});
  EXPECT_EQ(env.controleur->dossiers(), attendus);
  const auto journal = phrases(*env.journal);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].second, "extension 1.4.2 lancée : 0 dossier(s) synchronisé(s) lu(s), " +
                                   std::to_string(attendus.size()) + " surveillé(s)");
}

TEST_F(Demarrage, LaMaisonRacineEstSurveilleeUneFois) {
  const auto maison = dossierDeDepart();
  if (!maison)
    GTEST_SKIP() << "no home folder in the user database (give the user one: usermod -d)";
  env.configurer();
  env.ecrireRacines({*maison});
  FinderSync extension;
  // The root equal to the home folder and the home folder added for watching merge into one entry:
  // 1 root read, 2 folders watched.
  EXPECT_EQ(env.controleur->dossiers(), (std::set<std::string>{*maison, "/Volumes"}));
  const auto journal = phrases(*env.journal);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].second,
            "extension 1.4.2 lancée : 1 dossier(s) synchronisé(s) lu(s), 2 surveillé(s)");
}

TEST_F(Demarrage, VersionAbsenteOuNonTexteDevientUnPointDInterrogation) {
  // Runs twice, each time in a fresh environment: once with no CFBundleShortVersionString, once
  // with it as an integer. Both must log "?".
  for (bool nombre : {false, true}) {
    EnvironnementDeTest local;
    // The bundle is in a folder of its own, with the mise-au-point identifier and no groups set,
    // so the expected line is the without-container one, which carries the version.
    local.bundle = test::BundleDeTest(local.dossier.sous("Finder.appex"));
    local.bundle.identifiant("cloud.mirune.bureau.mise-au-point.finder");
    if (nombre) local.bundle.valeur("CFBundleShortVersionString", std::int64_t{3});
    local.configurer();
    FinderSync extension;
    const auto journal = phrases(*local.journal);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal[0].second,
              "extension ? lancée sans conteneur de groupe : ni prise ni racines, aucune "
              "pastille");
  }
}

// A controller that holds back the next assignment of watched folders, as a thread
// preempted between reading the roots and assigning them would be; everything else goes
// to the recording controller at once.
class ControleurQuiRetient final : public FIFinderSyncController {
 public:
  explicit ControleurQuiRetient(std::shared_ptr<ControleurEnregistreur> suivant)
      : suivant_(std::move(suivant)) {}

  std::set<std::string> directoryURLs() override { return suivant_->directoryURLs(); }
  void setDirectoryURLs(std::set<std::string> urls) override {
    {
      VerrouTenu tenu(verrou_);
      // Only the first assignment after retenirLaProchaine is held, because the request is cleared
      // here. It marks itself held, wakes attendreLaRetenue, and sleeps until relacher clears the
      // mark.
      if (aRetenir_) {
        aRetenir_ = false;
        retenue_ = true;
        changement_.reveillerTous();
        while (retenue_) changement_.attendre(verrou_);
      }
    }
    // While a call is held, its wait lets go of verrou_, so another thread's assignment passes
    // straight through and is recorded first.
    suivant_->setDirectoryURLs(std::move(urls));
  }
  void setBadgeImage(const NSImage& image, std::string label, std::string identifiant) override {
    suivant_->setBadgeImage(image, std::move(label), std::move(identifiant));
  }
  void setBadgeIdentifier(std::string identifiant, std::string url) override {
    suivant_->setBadgeIdentifier(std::move(identifiant), std::move(url));
  }
  std::optional<std::vector<std::string>> selectedItemURLs() override {
    return suivant_->selectedItemURLs();
  }
  std::optional<std::string> targetedURL() override { return suivant_->targetedURL(); }

  void retenirLaProchaine() {
    VerrouTenu tenu(verrou_);
    aRetenir_ = true;
  }
  // Until an assignment is held back (within ten seconds).
  bool attendreLaRetenue() {
    const auto echeance = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    VerrouTenu tenu(verrou_);
    while (!retenue_) {
      // attendreJusqua returns false at the deadline; retenue_ is then returned as it stands, in
      // case it was set just then.
      if (!changement_.attendreJusqua(verrou_, echeance)) return retenue_;
    }
    return true;
  }
  void relacher() {
    VerrouTenu tenu(verrou_);
    retenue_ = false;
    // Wakes the held call, which then forwards its older set to the recorder.
    changement_.reveillerTous();
  }

 private:
  const std::shared_ptr<ControleurEnregistreur> suivant_;
  Verrou verrou_;
  Condition changement_;
  bool aRetenir_ GUARDED_BY(verrou_) = false;
  bool retenue_ GUARDED_BY(verrou_) = false;
};

// Two threads set the watched folders after changing the roots, the one with the older
// roots held back between reading them and assigning them: the last assignment still
// carries the newest roots.
TEST_F(Demarrage, LaDerniereSurveillanceEstCelleDesDernieresRacines) {
  env.configurer();
  env.ecrireRacines({"/srv/un"});
  const auto controleur = std::make_shared<ControleurQuiRetient>(env.controleur);
  const ObjetDuProcessus<FIFinderSyncController>::Remplacement enPlace(controleurDuProcessus(),
                                                                       controleur);
  FinderSync extension;  // offline: each menu reads the roots file again
  env.controleur->poserSelection({{"/srv/x"}});

  // The roots become /srv/deux, and the next assignment, made by the thread started below after
  // reading them, will be held.
  env.ecrireRacines({"/srv/deux"});
  controleur->retenirLaProchaine();
  std::thread ancien([&] { extension.menu(FIMenuKind::contextualMenuForItems); });
  // From here the older thread has read /srv/deux and is stopped inside setDirectoryURLs.
  ASSERT_TRUE(controleur->attendreLaRetenue());
  env.ecrireRacines({"/srv/trois"});
  // This call finds /srv/trois while the older assignment is still pending. The newest roots must
  // win whether this call assigns them itself or leaves a rerun to the held thread.
  extension.menu(FIMenuKind::contextualMenuForItems);
  controleur->relacher();
  ancien.join();

  const auto attendus = avecMaisonEtVolumes({"/srv/trois"});
  // Waits up to ten seconds for an assignment carrying the newest roots, since it may come from
  // the released thread.
  EXPECT_TRUE(env.controleur->attendre(
      [&](const Appel& a) {
        return a.genre == Appel::Genre::setDirectoryURLs && a.dossiers == attendus;
      },
      std::chrono::seconds(10)));
  // Takes the last recorded assignment, not just any one: a /srv/deux set arriving after
  // /srv/trois would fail here.
  std::optional<std::set<std::string>> dernier;
  for (const Appel& a : env.controleur->appels()) {
    if (a.genre == Appel::Genre::setDirectoryURLs) dernier = a.dossiers;
  }
  EXPECT_EQ(dernier, attendus);
  EXPECT_EQ(env.controleur->dossiers(), attendus);
}

}  // namespace
}  // namespace mirune
