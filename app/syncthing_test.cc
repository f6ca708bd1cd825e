// The Syncthing source's pure parts: the configuration's <gui>, the API's answers and
// events, the mapping of an item's sets to its badge, conflict names, and the pace of the
// index's publications (on a clock moved by hand). The whole source against real
// instances is app/bout_en_bout_syncthing; here, Syncthing absent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/client_de_test.h"
#include "app/configuration_syncthing.h"
#include "app/index_syncthing.h"
#include "app/reponses_syncthing.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/horloge_factice.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

// Wraps a <gui> fragment in a minimal configuration document with one folder and an empty options
// element, so each case below varies only the interface part; an empty fragment gives a
// configuration with no <gui> at all.
std::string configuration(std::string_view gui) {
  return "<configuration version=\"36\"><folder id=\"x\" path=\"/x\"></folder>" + std::string(gui) +
         "<options></options></configuration>";
}

// lireAccesSyncthing turns the <gui> element into a base URL, a socket path, the API key and an
// optional certificate path. Whitespace around the address and the key is trimmed, a wildcard or
// empty host is replaced by the matching loopback host, tls="true" switches to https, and a unix:
// address gives a fixed http base with the socket path in prise.
TEST(ConfigurationSyncthing, AdresseEtCleDeLInterface) {
  struct Cas {
    std::string gui;
    std::string base;  // "" : refused
    std::string prise;
    bool certificat = false;
  };
  // The last five rows are refusals: no key, a blank key, no address, an address that is not
  // host:port, and no <gui>.
  const Cas cas[] = {
      {R"(<gui tls="false"><address>127.0.0.1:8384</address><apikey>k</apikey></gui>)",
       "http://127.0.0.1:8384", "", false},
      {"<gui><address> 127.0.0.1:9 </address><apikey>\n k \n</apikey></gui>", "http://127.0.0.1:9",
       "", false},
      {R"(<gui tls="true"><address>127.0.0.1:8384</address><apikey>k</apikey></gui>)",
       "https://127.0.0.1:8384", "", true},
      {"<gui><address>0.0.0.0:8384</address><apikey>k</apikey></gui>", "http://127.0.0.1:8384", "",
       false},
      {"<gui><address>[::]:8384</address><apikey>k</apikey></gui>", "http://[::1]:8384", "", false},
      {"<gui><address>:8384</address><apikey>k</apikey></gui>", "http://127.0.0.1:8384", "", false},
      {"<gui><address>unix:///run/st.sock</address><apikey>k</apikey></gui>", "http://localhost",
       "/run/st.sock", false},
      {"<gui><address>127.0.0.1:8384</address></gui>", "", "", false},  // no key
      {"<gui><address>127.0.0.1:8384</address><apikey> </apikey></gui>", "", "", false},
      {"<gui><apikey>k</apikey></gui>", "", "", false},                            // no address
      {"<gui><address>a@b:1/x</address><apikey>k</apikey></gui>", "", "", false},  // not host:port
      {"", "", "", false},                                                         // no <gui>
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.gui);
    const auto lu = lireAccesSyncthing(configuration(c.gui), "/h/config.xml");
    if (c.base.empty()) {
      ASSERT_TRUE(std::holds_alternative<Refus>(lu));
      // The key is a single letter, so it is searched with spaces around it to avoid matching
      // letters of ordinary words; a refusal's phrase must never repeat the key.
      EXPECT_EQ(std::get<Refus>(lu).phrase.find(" k "), std::string::npos);
      continue;
    }
    // On failure the refusal's phrase is printed, which names what was wrong with the case.
    ASSERT_TRUE(std::holds_alternative<AccesSyncthing>(lu)) << std::get<Refus>(lu).phrase;
    const auto& acces = std::get<AccesSyncthing>(lu);
    EXPECT_EQ(acces.base, c.base);
    EXPECT_EQ(acces.prise, c.prise);
    EXPECT_EQ(acces.cle, "k");
    // The certificate path is taken from the configuration file's folder: "/h/config.xml" gives
    // "/h/https-cert.pem", and only when the interface uses TLS.
    EXPECT_EQ(acces.certificat, c.certificat ? "/h/https-cert.pem" : "");
  }
  // A document cut off before its first element closes is refused, not read as having no <gui>.
  EXPECT_TRUE(std::holds_alternative<Refus>(lireAccesSyncthing("<configuration", "/c")));
}

TEST(ConfigurationSyncthing, FichierAbsentOuDeLUtilisateur) {
  test::DossierTemporaire dossier;
  // A missing file is refused with a phrase that mentions the --syncthing option, so the user
  // learns how to point at another file.
  const auto absent = lireFichierDeSyncthing(dossier.sous("config.xml"));
  ASSERT_TRUE(std::holds_alternative<Refus>(absent));
  EXPECT_NE(std::get<Refus>(absent).phrase.find("--syncthing"), std::string::npos);

  // configurationDeSyncthingParDefaut falls back to the home's .config when the third argument is
  // empty, and uses that argument as the base folder otherwise.
  const std::string maison = dossier.chemin();
  EXPECT_EQ(configurationDeSyncthingParDefaut(maison, "", ""),
            maison + "/.config/syncthing/config.xml");
  EXPECT_EQ(configurationDeSyncthingParDefaut(maison, "", "/xdg"), "/xdg/syncthing/config.xml");
  // Once a file exists under the home's .local/state/syncthing, it is chosen even when the third
  // argument is given.
  ASSERT_TRUE(test::ecrireFichier(maison + "/.local/state/syncthing/config.xml", "<x/>"));
  EXPECT_EQ(configurationDeSyncthingParDefaut(maison, "", "/xdg"),
            maison + "/.local/state/syncthing/config.xml");
}

TEST(ReponsesSyncthing, ConfigurationBesoinsErreursEtArbre) {
  // Of the three folders listed, the one with an empty id is dropped, so two remain. A missing
  // label becomes "", null devices become an empty list, and only the devices marked paused are
  // collected.
  const auto configuration = lireConfigurationRest(R"({
    "folders": [
      {"id": "a", "label": "A", "path": "~/A", "paused": false,
       "devices": [{"deviceID": "MOI"}, {"deviceID": "LUI"}]},
      {"id": "b", "path": "/B", "paused": true, "devices": null},
      {"id": "", "path": "/sans-id"}
    ],
    "devices": [{"deviceID": "MOI", "paused": false}, {"deviceID": "LUI", "paused": true}]})");
  ASSERT_TRUE(configuration);
  ASSERT_EQ(configuration->dossiers.size(), 2u);
  EXPECT_EQ(configuration->dossiers[0], (DossierConfigure{"a", "A", "~/A", false, {"MOI", "LUI"}}));
  EXPECT_EQ(configuration->dossiers[1], (DossierConfigure{"b", "", "/B", true, {}}));
  EXPECT_EQ(configuration->appareilsEnPause, std::vector<std::string>{"LUI"});

  // "progress" feeds enCours, while "queued" and "rest" are merged in that order into enAttente.
  // The entry without a name is skipped from the lists but still counted: 1 + 1 + 2 entries give
  // nombre 4.
  const auto besoins = lireBesoins(
      R"({"progress":[{"name":"p"}],"queued":[{"name":"q"}],"rest":[{"name":"r"},{"x":1}],"page":1})");
  ASSERT_TRUE(besoins);
  EXPECT_EQ(besoins->enCours, std::vector<std::string>{"p"});
  EXPECT_EQ(besoins->enAttente, (std::vector<std::string>{"q", "r"}));
  EXPECT_EQ(besoins->nombre, 4u);
  // Null errors read as an empty list rather than a failure. An error list yields its paths, a
  // string in place of the list fails, and a top-level array is refused by lireBesoins.
  EXPECT_EQ(lireErreurs(R"({"folder":"a","errors":null})"), std::vector<std::string>{});
  EXPECT_EQ(lireErreurs(R"({"errors":[{"path":"d/f","error":"denied"}]})"),
            std::vector<std::string>{"d/f"});
  EXPECT_FALSE(lireErreurs(R"({"errors":"non"})"));
  EXPECT_FALSE(lireBesoins("[]"));

  // lireArbre walks the nested children, joins names with "/", and keeps only the paths the
  // predicate accepts. Here the folder d and g.txt are dropped, and the two conflict copies come
  // out in walk order.
  const auto copies = lireArbre(R"([
      {"name": "d", "type": "FILE_INFO_TYPE_DIRECTORY", "children": [
        {"name": "f.sync-conflict-20261217-101010-ABCDEFG.txt", "type": "FILE_INFO_TYPE_FILE"},
        {"name": "g.txt", "type": "FILE_INFO_TYPE_FILE"}]},
      {"name": "h.sync-conflict-20261217-101010-ABCDEFG", "type": "FILE_INFO_TYPE_FILE"}])",
                                &estUneCopieDeConflit);
  ASSERT_TRUE(copies);
  EXPECT_EQ(*copies, (std::vector<std::string>{"d/f.sync-conflict-20261217-101010-ABCDEFG.txt",
                                               "h.sync-conflict-20261217-101010-ABCDEFG"}));
}

TEST(ReponsesSyncthing, Evenements) {
  // Each event type fills its own fields: a non-null error sets erreur, item goes to element, "to"
  // goes to versEtat, and filenames go to noms. FolderPaused takes its folder from the "id" key,
  // and an event of another type such as Starting is still kept with its id.
  const auto evenements = lireEvenements(R"([
    {"id": 7, "type": "ItemFinished", "data": {"folder": "a", "item": "x", "error": "boom"}},
    {"id": 8, "type": "ItemFinished", "data": {"folder": "a", "item": "y", "error": null}},
    {"id": 9, "type": "StateChanged", "data": {"folder": "a", "from": "idle", "to": "syncing"}},
    {"id": 10, "type": "LocalIndexUpdated", "data": {"folder": "a", "filenames": ["u", "v"]}},
    {"id": 11, "type": "FolderPaused", "data": {"id": "a", "label": "A"}},
    {"id": 12, "type": "Starting", "data": {"home": "/h"}}])");
  ASSERT_TRUE(evenements);
  ASSERT_EQ(evenements->size(), 6u);
  EXPECT_TRUE((*evenements)[0].erreur);
  EXPECT_FALSE((*evenements)[1].erreur);
  EXPECT_EQ((*evenements)[1].element, "y");
  EXPECT_EQ((*evenements)[2].versEtat, "syncing");
  EXPECT_EQ((*evenements)[3].noms, (std::vector<std::string>{"u", "v"}));
  EXPECT_EQ((*evenements)[4].dossier, "a");
  EXPECT_EQ((*evenements)[5].id, 12u);
  // A single event without an id makes the whole list fail, as does an object where an array is
  // expected.
  EXPECT_FALSE(lireEvenements(R"([{"type": "x"}])"));  // no id
  EXPECT_FALSE(lireEvenements("{}"));
}

// originalDuConflit removes the conflict marker from the last path component only, keeping
// whatever follows it, even a double extension. It gives nothing when the first digit group is one
// short, the marker lacks its dot before the extension, a group is missing, nothing precedes the
// marker, or the marker sits in a folder name.
TEST(IndexSyncthing, CopiesDeConflitEtLeursOriginaux) {
  struct Cas {
    const char* chemin;
    const char* original;  // nullptr: not a copy
  };
  const Cas cas[] = {
      {"a.sync-conflict-20261217-101010-ABCDEFG.txt", "a.txt"},
      {"d/a.sync-conflict-20261217-101010-ABCDEFG.tar.gz", "d/a.tar.gz"},
      {"d/a.sync-conflict-20261217-101010-ABCDEFG", "d/a"},
      {"d.sync-conflict-20261217-101010-ABCDEFG.x/a.txt", nullptr},  // only the last name
      {".sync-conflict-20261217-101010-ABCDEFG", nullptr},
      {"a.sync-conflict-2026121-101010-ABCDEFG.txt", nullptr},
      {"a.sync-conflict-20261217-101010-ABCDEFGtxt", nullptr},
      {"a.sync-conflict-20261217.txt", nullptr},
      {"a.txt", nullptr},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.chemin);
    const auto original = originalDuConflit(c.chemin);
    if (c.original == nullptr) {
      EXPECT_FALSE(original);
    } else {
      EXPECT_EQ(original, c.original);
    }
  }
}

// The mapping of the README's table, item by item and for folders through what is under them.
TEST(IndexSyncthing, PastilleDUnElement) {
  // Each set of the indexed folder maps to a badge: enCours to en-cours, enAttente and nonRecus to
  // en-attente, and failures, conflict copies and their originals to a-vous. A folder takes its
  // badge from the items under it, matched on whole components, so "d2" and "d-" are not under
  // "d". The root here gets a-vous although items under it are also in progress or waiting.
  DossierIndexe dossier;
  dossier.etat = "idle";
  dossier.enCours = {"d/tire.bin"};
  dossier.enAttente = {"attendu.txt"};
  dossier.nonRecus = {"e/change.txt"};
  dossier.echecs = {"echoue.txt"};
  dossier.conflits = {"c.sync-conflict-20261217-101010-ABCDEFG.txt"};
  dossier.originaux = {"c.txt"};
  struct Cas {
    const char* relatif;
    const char* pastille;
  };
  const Cas cas[] = {
      {"d/tire.bin", "en-cours"},
      {"d", "en-cours"},
      {"attendu.txt", "en-attente"},
      {"e/change.txt", "en-attente"},
      {"e", "en-attente"},
      {"echoue.txt", "a-vous"},
      {"c.txt", "a-vous"},
      {"c.sync-conflict-20261217-101010-ABCDEFG.txt", "a-vous"},
      {"x.sync-conflict-20261217-101010-ABCDEFG", "a-vous"},  // a copy not yet indexed
      {"autre.txt", "a-jour"},
      {"d2", "a-jour"},  // not under "d"
      {"d-", "a-jour"},
      {"", "a-vous"},  // the root: what is under it
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.relatif);
    EXPECT_EQ(dossier.pastille(c.relatif), c.pastille);
  }

  // With every set empty, the root's badge follows the folder's state alone, while an item changes
  // only when the state is "error". Setting arrete overrides both with "arretee".
  DossierIndexe calme;
  for (const auto& [etat, racine] :
       std::vector<std::pair<std::string, std::string>>{{"idle", "a-jour"},
                                                        {"scanning", "en-cours"},
                                                        {"syncing", "en-cours"},
                                                        {"sync-preparing", "en-cours"},
                                                        {"scan-waiting", "en-attente"},
                                                        {"sync-waiting", "en-attente"},
                                                        {"error", "a-vous"}}) {
    SCOPED_TRACE(etat);
    calme.etat = etat;
    EXPECT_EQ(calme.pastille(""), racine);
    EXPECT_EQ(calme.pastille("f.txt"), etat == "error" ? "a-vous" : "a-jour");
  }
  calme.arrete = true;
  EXPECT_EQ(calme.pastille(""), "arretee");
  EXPECT_EQ(calme.pastille("f.txt"), "arretee");
}

// Builds a reachable picture whose folders are all idle and each hold one failed item "f". As a
// result "f" and every folder root read a-vous.
ImageSyncthing image(std::vector<std::pair<std::string, std::string>> dossiers) {
  ImageSyncthing image;
  image.joignable = true;
  for (auto& [id, chemin] : dossiers) {
    auto dossier = std::make_shared<DossierIndexe>();
    dossier->id = id;
    dossier->chemin = chemin;
    dossier->etat = "idle";
    dossier->echecs = {"f"};
    image.dossiers.push_back(std::move(dossier));
  }
  return image;
}

// The publication callback appends here and the test reads it, so every access holds verrou.
struct Publications {
  Verrou verrou;
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> vues GUARDED_BY(verrou);
};

TEST(IndexSyncthing, CheminsDossiersImbriquesEtInjoignable) {
  auto horloge = std::make_shared<test::HorlogeFactice>();
  Publications publications;
  IndexSyncthing index(
      Racines({"/ancienne"}), 100ms,
      [&](std::uint64_t generation, const Racines& racines, bool) {
        VerrouTenu tenu(publications.verrou);
        publications.vues.emplace_back(generation, racines.chemins());
      },
      horloge);
  // Expected below: the deepest matching folder answers, so "/r/in/f" belongs to "in", and a
  // trailing slash is accepted. A sibling like "/rx" is not under "/r", and a relative path, a
  // doubled slash or a root from last time gets "".
  const std::vector<std::string> chemins = {"/r/f",     "/r/in/f", "/r/in", "/rx/f",
                                            "/r/in/f/", "relatif", "/r//f", "/ancienne/f"};
  // Before Syncthing is read: the roots of last time, and no badge.
  EXPECT_EQ(index.racines().chemins(), std::vector<std::string>{"/ancienne"});
  EXPECT_EQ(index.pastilles(chemins), std::vector<std::string>(chemins.size(), ""));

  index.proposer(image({{"r", "/r"}, {"in", "/r/in"}}));
  ASSERT_TRUE(horloge->calmer());
  EXPECT_EQ(index.racines().chemins(), (std::vector<std::string>{"/r", "/r/in"}));
  EXPECT_EQ(index.pastilles(chemins),
            (std::vector<std::string>{"a-vous", "a-vous", "a-vous", "", "a-vous", "", "", ""}));
  // trouver picks the deepest folder that contains the path: "/r/in/d/f" gives folder "in" and the
  // relative path "d/f".
  const auto trouve = IndexSyncthing::trouver(*index.image(), "/r/in/d/f");
  ASSERT_TRUE(trouve);
  EXPECT_EQ(trouve->first->id, "in");
  EXPECT_EQ(trouve->second, "d/f");

  // Out of reach: no badge, the roots kept for the menu.
  horloge->avancer(1s);
  // A default picture is not reachable: every badge becomes "", while the roots of the last
  // reachable picture are kept.
  index.proposer(ImageSyncthing{});
  ASSERT_TRUE(horloge->calmer());
  EXPECT_EQ(index.pastilles(chemins), std::vector<std::string>(chemins.size(), ""));
  EXPECT_EQ(index.racines().chemins(), (std::vector<std::string>{"/r", "/r/in"}));
  EXPECT_FALSE(index.joignable());
  VerrouTenu tenu(publications.verrou);
  ASSERT_EQ(publications.vues.size(), 2u);
  // One publication per accepted picture, numbered 2 and then 3.
  EXPECT_EQ(publications.vues[0].first, 2u);
  EXPECT_EQ(publications.vues[1].first, 3u);
}

TEST(IndexSyncthing, AuPlusUnePublicationParIntervalle) {
  auto horloge = std::make_shared<test::HorlogeFactice>();
  Publications publications;
  IndexSyncthing index(
      Racines(std::vector<std::string>{}), 100ms,
      [&](std::uint64_t generation, const Racines& racines, bool) {
        VerrouTenu tenu(publications.verrou);
        publications.vues.emplace_back(generation, racines.chemins());
      },
      horloge);
  // The first picture is published with no delay, at the current fake time.
  index.proposer(image({{"a", "/a"}}));  // at once: nothing was published lately
  ASSERT_TRUE(horloge->calmer());
  // A burst: ten pictures within 50 ms give one publication, of the last, 100 ms after the
  // previous one.
  for (int i = 0; i < 10; ++i) {
    index.proposer(image({{"a", "/a"}, {"b" + std::to_string(i), "/b" + std::to_string(i)}}));
    ASSERT_TRUE(horloge->avancer(5ms));
  }
  {
    VerrouTenu tenu(publications.verrou);
    EXPECT_EQ(publications.vues.size(), 1u);
  }
  // The burst began at the time of the first publication and took 50 ms of fake time, so another
  // 49 ms reaches 99 ms: still inside the interval, and nothing new is published.
  ASSERT_TRUE(horloge->avancer(49ms));
  {
    VerrouTenu tenu(publications.verrou);
    EXPECT_EQ(publications.vues.size(), 1u);
  }
  // At exactly 100 ms the held picture is published. Only the last of the ten counts, as
  // generation 3 with "/a" and "/b9"; the nine before it never get a generation.
  ASSERT_TRUE(horloge->avancer(1ms));
  VerrouTenu tenu(publications.verrou);
  ASSERT_EQ(publications.vues.size(), 2u);
  EXPECT_EQ(publications.vues[1].first, 3u);
  EXPECT_EQ(publications.vues[1].second, (std::vector<std::string>{"/a", "/b9"}));
}

// Syncthing not running (nobody listens at its address): the application listens, answers
// "" for every badge, and says once what is wrong and how to fix it.
TEST(SourceSyncthing, SyncthingAbsentNiPastilleNiSilence) {
  test::DossierTemporaire dossier;
  ASSERT_TRUE(test::ecrireFichier(
      dossier.sous("config.xml"),
      configuration("<gui><address>127.0.0.1:1</address><apikey>secret-123</apikey></gui>")));
  Verrou verrou;
  Condition changement;
  std::vector<std::string> problemes;  // under verrou
  Application::Reglages reglages;
  reglages.conteneur = dossier.sous("conteneur");
  reglages.racines = Racines({"/r"});
  reglages.syncthing = dossier.sous("config.xml");
  ASSERT_EQ(::mkdir(reglages.conteneur.c_str(), 0700), 0);
  auto demarree = Application::demarrer(
      std::move(reglages), [](std::string) {},
      [&](std::string phrase) {
        {
          VerrouTenu tenu(verrou);
          problemes.push_back(std::move(phrase));
        }
        changement.reveillerTous();
      });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Application>>(demarree));
  auto& application = std::get<std::unique_ptr<Application>>(demarree);
  {
    VerrouTenu tenu(verrou);
    // The wait is bounded at 20 s and loops on the condition, so a spurious wake or a late first
    // phrase is handled, and the test cannot hang.
    const auto echeance = std::chrono::steady_clock::now() + 20s;
    while (problemes.empty() && std::chrono::steady_clock::now() < echeance) {
      changement.attendreJusqua(verrou, echeance);
    }
    // When the wait ends, exactly one phrase has arrived. It must name the unreachable base URL
    // and the systemctl command that starts the service, and must leave out the key.
    ASSERT_EQ(problemes.size(), 1u);
    EXPECT_NE(problemes[0].find("Syncthing ne répond pas à http://127.0.0.1:1"), std::string::npos)
        << problemes[0];
    EXPECT_NE(problemes[0].find("systemctl --user start syncthing"), std::string::npos);
    EXPECT_EQ(problemes[0].find("secret-123"), std::string::npos);
  }
  // While the service is unreachable, every path, under a root or not, gets "".
  const auto reponse = application->repondre(Demande::pastilles({"/r/f", "/x"}));
  ASSERT_TRUE(reponse && reponse->pastilles);
  EXPECT_EQ(*reponse->pastilles, (std::vector<std::string>{"", ""}));
  const auto etat = application->repondre(Demande::etat());
  ASSERT_TRUE(etat && etat->racines);
  // The roots come from the settings given at start, not from the service, and pret stays false.
  EXPECT_EQ(*etat->racines, std::vector<std::string>{"/r"});  // those of last time
  EXPECT_EQ(etat->pret, false);
  application->arreter();
}

}  // namespace
}  // namespace mirune
