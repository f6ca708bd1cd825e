// End to end in a real Nautilus with the states of a real Syncthing: two instances on
// loopback only (app/bout_en_bout_syncthing), the application serving A's states from its
// signed bundle, and a headless Nautilus with the module (as in nautilus_bout_en_bout_test)
// showing A's shared folder while, at the same time, its items are in every state: up to
// date, a conflict copy and its original, a file being received from B, a file written on A
// that B has not yet received, and a paused folder inside it. The driver waits for each
// item's emblem on the screen and keeps the screenshot; with MIRUNE_CAPTURE_SYNCTHING set
// to a path, it is copied there (scripts/capture-nautilus-syncthing.sh makes the README's).
//
// Runs under reseau_isole.sh, as root (as a normal user the application runs in a user
// namespace of its own, which the extension rightly refuses).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/bout_en_bout_syncthing/instances_syncthing.h"
#include "hosts/commun/bout_en_bout/seance.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::essai {
namespace {

using namespace std::chrono_literals;
using Methode = ClientHttp::Methode;

const std::string kDossier = "partage";

// `taille` bytes that do not repeat (Syncthing sends a repeated block once).
std::string octetsAuHasard(std::size_t taille, unsigned graine) {
  std::string octets(taille, '\0');
  std::mt19937 hasard(graine);
  for (char& octet : octets) octet = static_cast<char>(hasard() & 0xFF);
  return octets;
}

// Waits for the `fois`-th event of `type` naming `nom`, counted from the instance's start.
bool arrive(InstanceSyncthing& instance, const std::string& type, const std::string& nom,
            int fois = 1) {
  int vus = 0;
  return instance.attendreLEvenement(
      [&](const EvenementSyncthing& e) {
        const bool cetElement =
            e.type == type &&
            (e.element == nom || std::find(e.noms.begin(), e.noms.end(), nom) != e.noms.end());
        return cetElement && ++vus == fois;
      },
      60s);
}

// The folder "archives" of the instance whose configuration it is, at `chemin`, paused.
bool ajouterLesArchives(const std::string& configuration, const std::string& chemin) {
  pugi::xml_document document;
  if (!document.load_file(configuration.c_str())) return false;
  pugi::xml_node racine = document.child("configuration");
  // The instance's own device comes first.
  const std::string appareil = racine.child("device").attribute("id").as_string();
  pugi::xml_node dossier = racine.insert_child_after("folder", racine.child("folder"));
  dossier.append_attribute("id").set_value("archives");
  dossier.append_attribute("label").set_value("Archives");
  dossier.append_attribute("path").set_value(chemin.c_str());
  dossier.append_attribute("type").set_value("sendreceive");
  dossier.append_child("device").append_attribute("id").set_value(appareil.c_str());
  dossier.append_child("paused").text().set("true");
  return document.save_file(configuration.c_str());
}

TEST(NautilusSyncthing, LesEmblemesSontLesEtatsDeSyncthing) {
  if (const auto autre = seulementLaBoucleLocale()) {
    FAIL() << "pas dans un espace réseau privé (" << *autre
           << ") : ce test se lance par reseau_isole.sh, qui ne laisse que la boucle locale";
  }
  if (::access(std::string(programmeSyncthing).c_str(), X_OK) != 0) {
    GTEST_SKIP() << "syncthing manque : scripts/dependances.sh l'installe";
  }
  if (::getuid() != 0) {
    GTEST_SKIP() << "en utilisateur, l'application tourne dans un espace de noms d'utilisateur "
                    "à elle, que l'extension refuse : lancez ce test en root";
  }
  test::DossierTemporaire dossier;
  // Both send slowly: a file of 8 MiB takes minutes to cross, either way. Inside A's copy
  // of the shared folder, which ignores it, A's folder "archives", paused.
  bool prepare = false;
  auto demarree = PaireSyncthing::demarrer(
      dossier.chemin(), kDossier, {.surveillance = false, .envoiMaxKiB = 32},
      {.surveillance = true, .envoiMaxKiB = 64}, [&] {
        const std::string archives = dossier.sous("a-" + kDossier + "/Archives");
        std::filesystem::create_directories(archives);
        prepare =
            test::ecrireFichier(archives + "/2025.txt", "archivé\n") &&
            test::ecrireFichier(dossier.sous("a-" + kDossier + "/.stignore"), "/Archives\n") &&
            test::ecrireFichier(dossier.sous("b-" + kDossier + "/.stignore"), "/Archives\n") &&
            ajouterLesArchives(dossier.sous("home-a/config.xml"), archives);
      });
  if (auto* raison = std::get_if<std::string>(&demarree)) FAIL() << *raison;
  ASSERT_TRUE(prepare);
  PaireSyncthing paire = std::move(std::get<PaireSyncthing>(demarree));
  InstanceSyncthing& a = *paire.a;
  InstanceSyncthing& b = *paire.b;

  // Up to date on both: written on B, received by A.
  for (const char* nom : {"notes.txt", "rapport.odt", "video.mkv", "budget.ods"}) {
    ASSERT_TRUE(test::ecrireFichier(paire.dossierB + "/" + nom, std::string(nom) + "\n"));
  }
  std::filesystem::create_directories(paire.dossierB + "/projets");
  ASSERT_TRUE(test::ecrireFichier(paire.dossierB + "/projets/plan.txt", "plan\n"));
  for (const char* nom :
       {"notes.txt", "rapport.odt", "video.mkv", "budget.ods", "projets/plan.txt"}) {
    ASSERT_TRUE(arrive(a, "ItemFinished", nom)) << nom << "\n" << a.finDuJournal();
  }

  // A conflict: both change budget.ods while A's folder is paused.
  ASSERT_TRUE(a.rest(Methode::patch, "/rest/config/folders/partage", R"({"paused":true})"));
  ASSERT_TRUE(test::ecrireFichier(paire.dossierB + "/budget.ods", "version de B\n"));
  ASSERT_TRUE(arrive(b, "LocalIndexUpdated", "budget.ods", 2));
  ASSERT_TRUE(test::ecrireFichier(paire.dossierA + "/budget.ods", "version de A\n"));
  ASSERT_TRUE(a.rest(Methode::patch, "/rest/config/folders/partage", R"({"paused":false})"));
  std::string copie;
  const auto echeance = std::chrono::steady_clock::now() + 60s;
  while (copie.empty() && std::chrono::steady_clock::now() < echeance) {
    for (const auto& entree : std::filesystem::directory_iterator(paire.dossierA)) {
      const std::string nom = entree.path().filename().string();
      if (nom.find(".sync-conflict-") != std::string::npos) copie = nom;
    }
    if (copie.empty()) {
      a.attendreLEvenement(
          [](const EvenementSyncthing& e) {
            return e.type == "ItemFinished" &&
                   e.element.find(".sync-conflict-") != std::string::npos;
          },
          5s);
    }
  }
  ASSERT_FALSE(copie.empty()) << "pas de copie de conflit sur A\n" << a.finDuJournal();

  // Being received: B rewrites video.mkv, which A pulls at 64 KiB/s (A keeps the old one on
  // its disk meanwhile). Not yet received: A writes photos.tar, which B pulls at 32 KiB/s.
  // Both made while A's folder is paused: a folder that pulls does not scan (nor would B's).
  ASSERT_TRUE(a.rest(Methode::patch, "/rest/config/folders/partage", R"({"paused":true})"));
  ASSERT_TRUE(test::ecrireFichier(paire.dossierB + "/video.mkv", octetsAuHasard(16 << 20, 1)));
  ASSERT_TRUE(arrive(b, "LocalIndexUpdated", "video.mkv", 2));
  ASSERT_TRUE(test::ecrireFichier(paire.dossierA + "/photos.tar", octetsAuHasard(8 << 20, 2)));
  ASSERT_TRUE(a.rest(Methode::patch, "/rest/config/folders/partage", R"({"paused":false})"));
  ASSERT_TRUE(arrive(a, "ItemStarted", "video.mkv", 2)) << a.finDuJournal();

  test::DossierTemporaire travail;
  hote::ReglagesDeLaSeance reglages =
      hote::reglagesDeCeBuild(travail.chemin(), travail.sous("captures"));
  reglages.dossierSynchronise = paire.dossierA;
  reglages.optionsDeLApplication = {"--etats", "syncthing", "--syncthing", a.configuration()};
  auto preparee = hote::SeanceDeGestionnaire::preparer(reglages);
  if (const auto* empechement = std::get_if<hote::Empechement>(&preparee)) {
    if (empechement->impossible) GTEST_SKIP() << empechement->raison;
    FAIL() << empechement->raison;
  }
  auto& seance = std::get<std::unique_ptr<hote::SeanceDeGestionnaire>>(preparee);
  const std::string attendus = R"({"notes.txt":"a-jour","rapport.odt":"a-jour",)"
                               R"("projets":"a-jour","budget.ods":"a-vous",")" +
                               copie +
                               R"(":"a-vous","video.mkv":"en-cours",)"
                               R"("photos.tar":"en-attente","Archives":"arretee"})";
  const auto resultat = seance->jouerLePilote(
      MIRUNE_PILOTE, {"--attendus", attendus, "--capture-seule", "--delai", "60"},
      [](const std::string&) {}, {}, 150s);
  const std::vector<std::string> restes = seance->terminer();
  EXPECT_TRUE(restes.empty()) << restes.front();
  if (resultat.statut == hote::SeanceDeGestionnaire::statutImpossible) {
    GTEST_SKIP() << "Nautilus cannot run here: " << hote::raisonDeLImpossible(resultat.sortie);
  }
  ASSERT_EQ(resultat.statut, 0)
      << resultat.sortie
      << "\nA needs: " << a.rest(Methode::get, "/rest/db/need?folder=partage").value_or("?")
      << "\nB needs: " << b.rest(Methode::get, "/rest/db/need?folder=partage").value_or("?")
      << a.finDuJournal();
  for (const std::string& vu : std::vector<std::string>{
           "ok : notes.txt : emblem-mirune-a-jour", "ok : budget.ods : emblem-mirune-a-vous",
           "ok : " + copie + " : emblem-mirune-a-vous", "ok : video.mkv : emblem-mirune-en-cours",
           "ok : photos.tar : emblem-mirune-en-attente", "ok : Archives : emblem-mirune-arretee"}) {
    EXPECT_NE(resultat.sortie.find(vu), std::string::npos) << vu << "\n" << resultat.sortie;
  }
  if (const char* garder = std::getenv("MIRUNE_CAPTURE_SYNCTHING")) {
    std::error_code erreur;
    std::filesystem::copy_file(travail.sous("captures/pastilles.png"), garder,
                               std::filesystem::copy_options::overwrite_existing, erreur);
    EXPECT_FALSE(erreur) << garder << " : " << erreur.message();
  }
  const std::vector<std::string> ecarts = paire.ecarts();
  EXPECT_TRUE(ecarts.empty()) << ecarts.front();
}

}  // namespace
}  // namespace mirune::essai
