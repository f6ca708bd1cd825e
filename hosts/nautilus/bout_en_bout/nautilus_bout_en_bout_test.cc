// End to end in a real Nautilus: the reference application serves a synced folder, and a
// headless Nautilus (Xvfb, a private D-Bus session, a throwaway home; the module put in
// Nautilus's folder by a private mount namespace) shows it with the module loaded. The
// driver (pilote.py, through session.sh) checks each item's emblem in the accessibility
// tree and in a screenshot, an emblem that follows a file written, the right-click menu's
// two items and a gesture that reaches the application, and the emblems gone once the
// application quits. Afterwards nothing may be left running from the bundle.
//
// Like the other end-to-end tests, it uses the account's real group container, reserved
// for its time (packaging/reservation_du_conteneur.h).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "extension/configuration.h"
#include "packaging/enfant.h"
#include "packaging/installation.h"
#include "packaging/reservation_du_conteneur.h"
#include "packaging/scenario.h"
#include "platform/base/bundle.h"
#include "platform/base/systeme.h"
#include "platform/base/verrou.h"
#include "platform/signature/politique_de_confiance.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::nautilus {
namespace {

using namespace std::chrono_literals;
using demo::Enfant;

constexpr int impossible = 77;  // the driver's status when Nautilus cannot run here

// The items of the synced folder and the badge each shows (the application's rules: a
// name with ".conflit", ending with ".pause" or ".attente"; anything else is up to date).
constexpr const char* attendus =
    R"({"archives.pause":"arretee","budget.conflit.ods":"a-vous","notes.txt":"a-jour",)"
    R"("photos.attente":"en-attente","projets":"a-jour","rapport.odt":"a-jour"})";

// Lines a child writes, gathered for a waiter.
class Sortie {
 public:
  Enfant::Echeance dans(std::chrono::seconds delai) {
    return std::chrono::steady_clock::now() + delai;
  }
  demo::LecteurDeLignes::SurLigne recepteur() {
    return [this](std::string ligne) {
      VerrouTenu tenu(verrou_);
      texte_ += ligne + "\n";
      arrivee_.reveillerTous();
    };
  }
  bool attendre(const std::string& debut, Enfant::Echeance echeance) {
    VerrouTenu tenu(verrou_);
    while (texte_.find(debut) == std::string::npos) {
      if (!arrivee_.attendreJusqua(verrou_, echeance) &&
          std::chrono::steady_clock::now() >= echeance) {
        return false;
      }
    }
    return true;
  }
  std::string texte() {
    VerrouTenu tenu(verrou_);
    return texte_;
  }

 private:
  Verrou verrou_;
  Condition arrivee_;
  std::string texte_ GUARDED_BY(verrou_);
};

class NautilusBoutEnBout : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string construite = std::string(MIRUNE_BUNDLES) + "/Mirune.app";
    const auto appex = Bundle::ouvrir(construite + "/Contents/PlugIns/MiruneFinder.appex");
    const auto configuration =
        Configuration::depuisIdentifiant(appex ? appex->identifiant().value_or("") : "");
    ASSERT_TRUE(configuration) << "no built bundles in " << MIRUNE_BUNDLES;
    if (!configuration->miseAuPoint && PolitiqueDeConfiance::compilee().nombreDeRacines() == 0) {
      GTEST_SKIP() << "signed with a certificate, but this build trusts no root: the "
                      "extension refuses its application by design";
    }
    if (const auto obstacle = demo::obstacleSurCetteMachine()) GTEST_SKIP() << *obstacle;
    if (::access("/usr/bin/nautilus", X_OK) != 0) {
      GTEST_SKIP() << "Nautilus is not installed (scripts/dependances.sh installs it)";
    }
    const std::optional<std::string> maison = dossierDeDepart();
    if (!maison || ::access(maison->c_str(), W_OK) != 0) {
      GTEST_SKIP() << "no writable home folder in the user database: the extension can have no "
                      "group container here";
    }
    auto reservee = demo::ReservationDuConteneur::reserver(configuration->groupe, 240s);
    if (auto* raison = std::get_if<std::string>(&reservee)) FAIL() << *raison;
    reservation_ = std::move(std::get<std::unique_ptr<demo::ReservationDuConteneur>>(reservee));

    application_ = dossier_.sous("Applications/Mirune.app");
    std::filesystem::create_directories(dossier_.sous("Applications"));
    const auto raison = demo::copierLeBundle(construite, application_);
    ASSERT_FALSE(raison) << *raison;
    std::filesystem::create_directories(dossier_.sous("modules"));
    std::filesystem::copy_file(MIRUNE_MODULE_NAUTILUS,
                               dossier_.sous("modules/libmirune-nautilus.so"));

    // The synced folder, made before the application starts (so that nothing in it is
    // "being written").
    dossierSynchronise_ = std::filesystem::canonical(dossier_.chemin()).string() + "/Mirune";
    std::filesystem::create_directories(dossierSynchronise_ + "/archives.pause");
    std::filesystem::create_directories(dossierSynchronise_ + "/projets");
    for (const char* nom : {"budget.conflit.ods", "notes.txt", "photos.attente", "rapport.odt"}) {
      ASSERT_TRUE(test::ecrireFichier(dossierSynchronise_ + "/" + nom, "Mirune\n")) << nom;
    }

    demo::LancementDEnfant lancement;
    lancement.arguments = {application_ + "/Contents/MacOS/Mirune", "--racine", dossierSynchronise_,
                           "--en-cours", "600"};
    lancement.surSortie = sortieDeLApplication_.recepteur();
    lancement.surErreur = sortieDeLApplication_.recepteur();
    auto lancee = Enfant::lancer(std::move(lancement));
    if (auto* echec = std::get_if<std::string>(&lancee)) FAIL() << *echec;
    application = std::move(std::get<std::unique_ptr<Enfant>>(lancee));
    ASSERT_TRUE(
        sortieDeLApplication_.attendre("Mirune écoute sur", sortieDeLApplication_.dans(30s)))
        << sortieDeLApplication_.texte();
  }

  void TearDown() override {
    if (application) application->arreter();
    if (!application_.empty()) {
      // Nautilus has quit: the extension it ran has ended with it, and nothing runs from
      // the bundle.
      EXPECT_TRUE(demo::processusLancesDepuis(application_).empty());
      demo::arreterLesProcessusLancesDepuis(application_, 2s);
    }
    if (reservation_) {
      const std::vector<std::string> problemes = reservation_->rendre();
      EXPECT_TRUE(problemes.empty()) << problemes.front();
    }
  }

  test::DossierTemporaire dossier_;
  std::unique_ptr<demo::ReservationDuConteneur> reservation_;
  std::string application_;
  std::string dossierSynchronise_;
  Sortie sortieDeLApplication_;
  std::unique_ptr<Enfant> application;
};

TEST_F(NautilusBoutEnBout, PastillesMenuEtGesteDansNautilus) {
  // The module finds the application (and its extension) through this variable.
  ASSERT_EQ(::setenv("MIRUNE_APPLICATION", application_.c_str(), 1), 0);
  Sortie sortie;
  demo::LancementDEnfant lancement;
  lancement.arguments = {MIRUNE_SESSION_NAUTILUS,
                         dossier_.sous("modules"),
                         dossier_.sous("maison"),
                         "/usr/bin/python3",
                         MIRUNE_PILOTE_NAUTILUS,
                         "--dossier",
                         dossierSynchronise_,
                         "--attendus",
                         attendus,
                         "--change",
                         "rapport.odt",
                         "--geste",
                         "notes.txt",
                         "--application-pid",
                         std::to_string(application->pid()),
                         "--journal-application",
                         reservation_->chemin() + "/mirune.log",
                         "--emblemes",
                         MIRUNE_EMBLEMES,
                         "--captures",
                         dossier_.sous("captures")};
  lancement.surSortie = sortie.recepteur();
  lancement.surErreur = [](std::string) {};  // D-Bus, GTK and Tracker chatter
  auto lancee = Enfant::lancer(std::move(lancement));
  ::unsetenv("MIRUNE_APPLICATION");
  if (auto* echec = std::get_if<std::string>(&lancee)) FAIL() << *echec;
  auto& session = std::get<std::unique_ptr<Enfant>>(lancee);
  ASSERT_TRUE(session->attendreLaFin(sortie.dans(240s))) << sortie.texte();
  session->attendreLesSorties(sortie.dans(5s));
  const std::optional<int> statut = session->statut();
  ASSERT_TRUE(statut);
  if (WIFEXITED(*statut) && WEXITSTATUS(*statut) == impossible) {
    GTEST_SKIP() << "Nautilus cannot run here:\n" << sortie.texte();
  }
  EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0) << sortie.texte();
  EXPECT_NE(sortie.texte().find("ok : plus aucun emblème"), std::string::npos) << sortie.texte();
}

}  // namespace
}  // namespace mirune::nautilus
