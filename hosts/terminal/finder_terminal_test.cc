// End to end: the real extension executable, laid out in a bundle of the test's own,
// started and driven by the real terminal Finder in its machine-readable mode.
//
// The extension's group container lives under the home folder of the user database,
// which a test cannot move. The bundles these tests lay out are not entitled to the
// group, so the extension starts without container (watched folders: the home folder and
// "/Volumes"; no link), or with a refused identity. The tests with the application run
// the build's own bundles, with the account's real container reserved for their time
// (packaging/reservation_du_conteneur.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extension/configuration.h"
#include "hosts/terminal/extension_par_defaut.h"
#include "mirune/version.h"
#include "packaging/installation.h"
#include "packaging/reservation_du_conteneur.h"
#include "platform/base/bundle.h"
#include "platform/base/descripteur.h"
#include "platform/base/processus.h"
#include "platform/base/systeme.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::hote {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;
constexpr auto attente = 20s;  // wide: sanitizer builds on two cores start slowly

// A program as a child process, by default the terminal Finder, its standard input and
// output on pipes.
class Pilote {
 public:
  // With `avecErreurs`, standard error comes on the same pipe as standard output.
  explicit Pilote(std::vector<std::string> arguments,
                  const std::string& programme = MIRUNE_FINDER_TERMINAL, bool avecErreurs = false) {
    int entree[2];
    int sortie[2];
    if (::pipe2(entree, O_CLOEXEC) != 0 || ::pipe2(sortie, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return;
    }
    const Descripteur entreeLue(entree[0]);
    entree_ = Descripteur(entree[1]);
    sortie_ = Descripteur(sortie[0]);
    const Descripteur sortieEcrite(sortie[1]);
    arguments.insert(arguments.begin(), programme);
    auto lance = Processus::lancer(LancementDeProcessus{
        .programme = programme,
        .arguments = std::move(arguments),
        .redirections =
            avecErreurs ? std::vector<Redirection>{{0, entreeLue.get()},
                                                   {1, sortieEcrite.get()},
                                                   {2, sortieEcrite.get()}}
                        : std::vector<Redirection>{{0, entreeLue.get()}, {1, sortieEcrite.get()}},
    });
    if (const auto* erreur = std::get_if<ErreurDeLancement>(&lance)) {
      ADD_FAILURE() << "lancement: " << erreur->numero;
      return;
    }
    processus_ = std::move(std::get<std::unique_ptr<Processus>>(lance));
  }

  void ecrire(std::string ligne) {
    ligne.push_back('\n');
    ASSERT_EQ(::write(entree_.get(), ligne.data(), ligne.size()),
              static_cast<ssize_t>(ligne.size()));
  }
  void fermerLEntree() { entree_.fermer(); }

  // The next line of output, or nothing at its end or after the delay.
  std::optional<std::string> ligne(Horloge::duration delai = attente) {
    const auto echeance = Horloge::now() + delai;
    for (;;) {
      const auto fin = tampon_.find('\n');
      if (fin != std::string::npos) {
        std::string ligne = tampon_.substr(0, fin);
        tampon_.erase(0, fin + 1);
        lues_.push_back(ligne);
        return ligne;
      }
      const auto reste =
          std::chrono::duration_cast<std::chrono::milliseconds>(echeance - Horloge::now());
      if (reste.count() <= 0) return std::nullopt;
      pollfd p{sortie_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(reste.count())) <= 0) continue;
      char octets[4096];
      const ssize_t n = ::read(sortie_.get(), octets, sizeof octets);
      if (n <= 0) return std::nullopt;
      tampon_.append(octets, static_cast<std::size_t>(n));
    }
  }

  // Lines until one that holds `motif`, which is given; nothing if none comes.
  std::optional<std::string> jusqua(std::string_view motif) {
    while (auto l = ligne()) {
      if (l->find(motif) != std::string::npos) return l;
    }
    return std::nullopt;
  }

  // The exit status, once the program has ended (within the delay).
  std::optional<int> sortie(Horloge::duration delai = attente) {
    if (!processus_) return std::nullopt;
    if (const auto statut = processus_->recolter()) return statut;
    if (!processus_->attendreLaFin(Horloge::now() + delai)) return std::nullopt;
    return processus_->recolter();
  }

  const std::vector<std::string>& lues() const { return lues_; }
  pid_t pid() const { return processus_ ? processus_->pid() : -1; }

 private:
  Descripteur entree_;
  Descripteur sortie_;
  std::string tampon_;
  std::vector<std::string> lues_;
  std::unique_ptr<Processus> processus_;  // killed and reaped with the driver, if still there
};

bool enVie(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

class FinderTerminalBoutEnBout : public ::testing::Test {
 protected:
  // Lays out <tmp>/Mirune.app/Contents/PlugIns/Finder.appex with the built extension
  // executable and the twenty badge images.
  std::string bundle(const std::string& identifiant, const std::string& classe = "FinderSync") {
    test::BundleDeTest b(dossier_.sous("Mirune.app/Contents/PlugIns/Finder.appex"));
    b.identifiant(identifiant).version("1.4.2").executable("MiruneFinder").classePrincipale(classe);
    return test::ecrireBundleDeLExtension(b, MIRUNE_PASTILLES, MIRUNE_EXTENSION);
  }

  simdjson::dom::element lire(const std::string& ligne) {
    simdjson::dom::element element;
    EXPECT_FALSE(parser_.parse(ligne).get(element)) << ligne;
    return element;
  }

  test::DossierTemporaire dossier_;
  simdjson::dom::parser parser_;
};

std::string texte(simdjson::dom::element e, const char* cle) {
  std::string_view v;
  return e[cle].get_string().get(v) ? std::string("<absent>") : std::string(v);
}

TEST_F(FinderTerminalBoutEnBout, SansConteneurLesImagesLesDossiersLeMenuPuisLaFin) {
  const std::string appex = bundle("cloud.mirune.bureau.finder");
  Pilote finder({"--json", "--calme", "200", "--extension", appex});

  // Construction: the five badges with their four bitmaps each, the watched folders, the
  // start sentence, then the instance is ready.
  std::vector<std::string> identifiants;
  std::optional<std::string> dossiers;
  std::optional<std::string> phrase;
  std::int64_t pid = 0;
  while (auto ligne = finder.ligne()) {
    auto e = lire(*ligne);
    const std::string effet = texte(e, "effet");
    if (effet == "image") {
      identifiants.push_back(texte(e, "identifiant"));
      simdjson::dom::array representations;
      ASSERT_FALSE(e["representations"].get_array().get(representations));
      std::vector<std::uint64_t> largeurs;
      for (auto r : representations) {
        largeurs.push_back(r["pixels"].at(0).get_uint64().value());
        EXPECT_EQ(r["points"].at(0).get_double().value(), 320.0);
      }
      EXPECT_EQ(largeurs, (std::vector<std::uint64_t>{32, 64, 128, 320}));
    } else if (effet == "dossiers") {
      dossiers = *ligne;
    } else if (effet == "journal") {
      phrase = texte(e, "phrase");
      EXPECT_EQ(texte(e, "niveau"), "erreur");
    } else if (effet == "pret") {
      EXPECT_EQ(texte(e, "classe"), "FinderSync");
      pid = e["pid"].get_int64().value();
      break;
    }
  }
  EXPECT_EQ(identifiants,
            (std::vector<std::string>{"a-jour", "en-cours", "en-attente", "a-vous", "arretee"}));
  const auto maison = dossierDeDepart();
  ASSERT_TRUE(maison);
  ASSERT_TRUE(dossiers);
  std::set<std::string> attendus{*maison, "/Volumes"};
  std::set<std::string> recus;
  {
    simdjson::dom::array tableau;
    ASSERT_FALSE(lire(*dossiers)["dossiers"].get_array().get(tableau));
    for (auto d : tableau) recus.insert(std::string(d.get_string().value()));
  }
  EXPECT_EQ(recus, attendus);
  EXPECT_EQ(
      phrase,
      "extension 1.4.2 lancée sans conteneur de groupe : ni prise ni racines, aucune pastille");
  ASSERT_GT(pid, 0);

  // Listing the home folder's parent asks the badge of the home folder, which is watched.
  const std::string parent = std::filesystem::path(*maison).parent_path().string();
  finder.ecrire(R"({"commande":"ls","dossier":")" + parent + R"("})");
  const auto demande = finder.jusqua(R"({"appel":"pastille")");
  ASSERT_TRUE(demande);
  EXPECT_EQ(texte(lire(*demande), "chemin"), *maison);
  const auto liste = finder.jusqua(R"({"resultat":"ls")");
  ASSERT_TRUE(liste);

  // The host closes: the extension sees the end of its channel and exits 0.
  finder.fermerLEntree();
  const auto fin = finder.jusqua(R"({"evenement":"fin")");
  ASSERT_TRUE(fin);
  EXPECT_EQ(*fin, R"({"evenement":"fin","code":0,"attendue":true})");
  const auto statut = finder.sortie();
  ASSERT_TRUE(statut);
  EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0);
  EXPECT_FALSE(enVie(static_cast<pid_t>(pid)));
}

TEST_F(FinderTerminalBoutEnBout, LeMenuDUneSelectionRevientAvecSesArticles) {
  Pilote finder({"--json", "--extension", bundle("cloud.mirune.bureau.finder")});
  ASSERT_TRUE(finder.jusqua(R"({"effet":"pret")"));
  const auto maison = dossierDeDepart();
  ASSERT_TRUE(maison);

  // A selection outside every root (there are none without container): the call goes
  // out with its selection, the menu comes back with its one item.
  const std::string element = *maison + "/rapport.pdf";
  finder.ecrire(R"({"commande":"menu","selection":[")" + element + R"("]})");
  const auto appel = finder.jusqua(R"({"appel":"menu")");
  ASSERT_TRUE(appel);
  std::string_view premier;
  ASSERT_FALSE(lire(*appel)["selection"].at(0).get_string().get(premier));
  EXPECT_EQ(premier, element);
  EXPECT_EQ(
      finder.jusqua(R"({"resultat":"menu")"),
      R"({"resultat":"menu","articles":[{"article":1,"titre":"Envoyer avec Mirune…","action":"envoyerAvecMirune:"}]})");

  // Choosing it delivers the action to the extension, which acknowledges it.
  finder.ecrire(R"({"commande":"choisir","article":1})");
  EXPECT_EQ(finder.jusqua(R"({"effet":"choisi")"),
            R"({"effet":"choisi","article":1,"action":"envoyerAvecMirune:"})");
  EXPECT_EQ(finder.jusqua(R"({"resultat":"choisi")"),
            R"({"resultat":"choisi","article":1,"titre":"Envoyer avec Mirune…"})");

  // An item the menu does not have is refused, and the host goes on.
  finder.ecrire(R"({"commande":"choisir","article":2})");
  EXPECT_EQ(finder.jusqua(R"({"resultat":"erreur")"),
            R"({"resultat":"erreur","raison":"aucun article 2 dans le dernier menu"})");
  finder.ecrire(R"({"commande":"menu","genre":3})");
  EXPECT_EQ(finder.jusqua(R"({"resultat":"menu")"), R"({"resultat":"menu","articles":null})");
}

TEST_F(FinderTerminalBoutEnBout, UneExtensionTueeEstSignalee) {
  Pilote finder({"--json", "--extension", bundle("cloud.mirune.bureau.finder")});
  const auto pret = finder.jusqua(R"({"effet":"pret")");
  ASSERT_TRUE(pret);
  const auto pid = static_cast<pid_t>(lire(*pret)["pid"].get_int64().value());
  ASSERT_EQ(::kill(pid, SIGKILL), 0);

  // Seen at once, while the host waits for commands.
  const auto fin = finder.jusqua(R"({"evenement":"fin")");
  ASSERT_TRUE(fin);
  EXPECT_EQ(*fin, R"({"evenement":"fin","signal":9,"attendue":false})");
  const auto statut = finder.sortie();
  ASSERT_TRUE(statut);
  EXPECT_TRUE(WIFEXITED(*statut));
  EXPECT_EQ(WEXITSTATUS(*statut), 3);
}

// An upgrade writes the bundle again: the old extension ends, the new one starts; a
// removal ends the extension and the host.
TEST_F(FinderTerminalBoutEnBout, UnBundleRemplaceRelanceLExtensionUnBundleEnleveLArrete) {
  const std::string appex = bundle("cloud.mirune.bureau.finder");
  Pilote finder({"--json", "--extension", appex});
  const auto premier = finder.jusqua(R"({"effet":"pret")");
  ASSERT_TRUE(premier);
  const auto ancien = static_cast<pid_t>(lire(*premier)["pid"].get_int64().value());

  // The new bundle made beside the old one, and put in its place.
  test::BundleDeTest neuf(dossier_.sous("neuf.appex"));
  neuf.identifiant("cloud.mirune.bureau.finder")
      .version("1.4.3")
      .executable("MiruneFinder")
      .classePrincipale("FinderSync");
  test::ecrireBundleDeLExtension(neuf, MIRUNE_PASTILLES, MIRUNE_EXTENSION);
  std::filesystem::rename(appex, dossier_.sous("ancien.appex"));
  std::filesystem::rename(dossier_.sous("neuf.appex"), appex);
  EXPECT_TRUE(finder.jusqua(R"({"evenement":"bundle-remplace"})"));
  const auto fin = finder.jusqua(R"({"evenement":"fin")");
  ASSERT_TRUE(fin);
  EXPECT_EQ(*fin, R"({"evenement":"fin","code":0,"attendue":true})");
  const auto second = finder.jusqua(R"({"effet":"pret")");
  ASSERT_TRUE(second);
  EXPECT_NE(static_cast<pid_t>(lire(*second)["pid"].get_int64().value()), ancien);
  EXPECT_FALSE(enVie(ancien));

  std::filesystem::remove_all(dossier_.sous("Mirune.app"));
  EXPECT_TRUE(finder.jusqua(R"({"evenement":"bundle-disparu"})"));
  const auto statut = finder.sortie();
  ASSERT_TRUE(statut);
  EXPECT_TRUE(WIFEXITED(*statut));
  EXPECT_EQ(WEXITSTATUS(*statut), 0);
}

TEST_F(FinderTerminalBoutEnBout, UneIdentiteRefuseeResteInerte) {
  Pilote finder({"--json", "--extension", bundle("cloud.mirune.autre.finder")});
  std::size_t images = 0;
  std::optional<std::string> dossiers;
  std::optional<std::string> phrase;
  while (auto ligne = finder.ligne()) {
    auto e = lire(*ligne);
    const std::string effet = texte(e, "effet");
    if (effet == "image") ++images;
    if (effet == "dossiers") dossiers = *ligne;
    if (effet == "journal") phrase = texte(e, "phrase");
    if (effet == "pret") break;
  }
  EXPECT_EQ(images, 5u);  // set up before the identity is examined
  EXPECT_EQ(dossiers, R"({"effet":"dossiers","dossiers":[]})");
  EXPECT_EQ(phrase, "identifiant d'extension inattendu : aucune pastille, aucun article");
  finder.fermerLEntree();
  EXPECT_EQ(finder.jusqua(R"({"evenement":"fin")"),
            R"({"evenement":"fin","code":0,"attendue":true})");
}

TEST_F(FinderTerminalBoutEnBout, UneClassePrincipaleInconnueEstSignalee) {
  Pilote finder({"--json", "--extension", bundle("cloud.mirune.bureau.finder", "AutreClasse")});
  const auto erreur = finder.jusqua(R"({"effet":"erreur")");
  ASSERT_TRUE(erreur);
  EXPECT_EQ(
      *erreur,
      R"({"effet":"erreur","raison":"classe principale « AutreClasse » inconnue de ce programme"})");
  EXPECT_EQ(finder.jusqua(R"({"evenement":"fin")"),
            R"({"evenement":"fin","code":1,"attendue":false})");
  const auto statut = finder.sortie();
  ASSERT_TRUE(statut);
  EXPECT_EQ(WEXITSTATUS(*statut), 3);
}

TEST_F(FinderTerminalBoutEnBout, EnLigneDeCommandeLaListeEtLEtat) {
  const std::string appex = bundle("cloud.mirune.bureau.finder");
  test::ecrireFichier(dossier_.sous("vue/b.txt"), "b");
  test::ecrireFichier(dossier_.sous("vue/a.txt"), "a");
  test::ecrireFichier(dossier_.sous("vue/.cache"), "c");

  Pilote ls({"--extension", appex, "ls", dossier_.sous("vue")});
  EXPECT_EQ(ls.ligne(), "a.txt");
  EXPECT_EQ(ls.ligne(), "b.txt");
  EXPECT_EQ(ls.ligne(), std::nullopt);
  ASSERT_TRUE(ls.sortie());
  EXPECT_EQ(WEXITSTATUS(*ls.sortie()), 0);

  Pilote etat({"--extension", appex, "etat"});
  EXPECT_TRUE(etat.jusqua("dossiers surveillés :"));
  EXPECT_TRUE(etat.jusqua("a-jour        À jour (4 représentation(s))"));
  ASSERT_TRUE(etat.sortie());
  EXPECT_EQ(WEXITSTATUS(*etat.sortie()), 0);

  Pilote absent({"--extension", dossier_.sous("Absent.appex"), "etat"});
  ASSERT_TRUE(absent.sortie());
  EXPECT_EQ(WEXITSTATUS(*absent.sortie()), 2);
}

// Without --extension: the installed one, else the build's, and it says which.
TEST_F(FinderTerminalBoutEnBout, SansExtensionDonneeIlPrendCelleQuIlTrouveEtLeDit) {
  const std::optional<ExtensionTrouvee> attendue = extensionParDefaut(MIRUNE_FINDER_TERMINAL);
  ASSERT_TRUE(attendue);  // the build's bundles are built before this test
  Pilote etat({"etat"}, MIRUNE_FINDER_TERMINAL, true);
  EXPECT_EQ(etat.ligne(), "finder-terminal : extension « " + attendue->bundle + " » (" +
                              attendue->provenance + ")");
  EXPECT_TRUE(etat.jusqua("dossiers surveillés :"));
  ASSERT_TRUE(etat.sortie());
  EXPECT_EQ(WEXITSTATUS(*etat.sortie()), 0);
}

TEST_F(FinderTerminalBoutEnBout, LAideEtLaVersion) {
  Pilote aide({"--help"});
  std::string texte;
  while (auto ligne = aide.ligne()) texte += *ligne + "\n";
  for (const char* attendu : {"usage : finder-terminal", "choisir <n> <chemin>...", "--remise <ms>",
                              "--version", "Code de sortie", "-octets"}) {
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
  }
  ASSERT_TRUE(aide.sortie());
  EXPECT_EQ(WEXITSTATUS(*aide.sortie()), 0);

  Pilote version({"--version"});
  EXPECT_EQ(version.ligne(), "finder-terminal " MIRUNE_VERSION);
  ASSERT_TRUE(version.sortie());
  EXPECT_EQ(WEXITSTATUS(*version.sortie()), 0);
}

TEST_F(FinderTerminalBoutEnBout, UneApplicationDonneeCommeExtensionEstRefusee) {
  // Mirune.app around its extension, with an executable of its own: nothing of it starts.
  bundle("cloud.mirune.bureau.finder");
  test::BundleDeTest application(dossier_.sous("Mirune.app"));
  application.identifiant("cloud.mirune.bureau").executable("MiruneFinder");
  const std::string chemin = application.ecrire();
  std::filesystem::create_directories(chemin + "/Contents/MacOS");
  std::filesystem::copy_file(MIRUNE_EXTENSION, chemin + "/Contents/MacOS/MiruneFinder");

  Pilote finder({"--json", "--extension", chemin, "etat"});
  const auto ligne = finder.ligne();
  ASSERT_TRUE(ligne);
  const auto e = lire(*ligne);
  EXPECT_EQ(texte(e, "evenement"), "lancement-impossible");
  EXPECT_EQ(texte(e, "raison"),
            "« " + chemin +
                " » n'est pas une extension (.appex) : son Contents/Info.plist ne nomme aucune "
                "classe principale (NSExtension / NSExtensionPrincipalClass) ; c'est une "
                "application, dont les extensions sont : « " +
                chemin + "/Contents/PlugIns/Finder.appex »");
  ASSERT_TRUE(finder.sortie());
  EXPECT_EQ(WEXITSTATUS(*finder.sortie()), 2);
}

// A file name that is not UTF-8 cannot travel on the channel, nor in the host's JSON as it
// is: the listing writes it with U+FFFD and its exact bytes, and a menu about it is
// refused at once instead of waiting for an answer that cannot come.
TEST_F(FinderTerminalBoutEnBout, UnNomQuiNEstPasDeLUtf8) {
  const std::string appex = bundle("cloud.mirune.bureau.finder");
  const auto maison = dossierDeDepart();
  ASSERT_TRUE(maison);
  const std::string vue = dossier_.sous("vue");
  test::ecrireFichier(vue + "/caf\xE9.txt", "latin-1");
  test::ecrireFichier(vue + "/été.txt", "utf-8");

  Pilote ls({"--json", "--extension", appex, "ls", vue});
  const auto liste = ls.jusqua(R"({"resultat":"ls")");
  ASSERT_TRUE(liste);
  const auto e = lire(*liste);
  simdjson::dom::array elements;
  ASSERT_FALSE(e["elements"].get_array().get(elements));
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(texte(elements.at(0), "nom"), "caf\uFFFD.txt");
  EXPECT_EQ(texte(elements.at(0), "nom-octets"), "636166e92e747874");
  EXPECT_EQ(texte(elements.at(0), "chemin"), vue + "/caf\uFFFD.txt");
  EXPECT_EQ(texte(elements.at(1), "nom"), "été.txt");
  EXPECT_EQ(texte(elements.at(1), "nom-octets"), "<absent>");
  ASSERT_TRUE(ls.sortie());
  EXPECT_EQ(WEXITSTATUS(*ls.sortie()), 0);

  Pilote menu({"--json", "--extension", appex, "menu", vue + "/caf\xE9.txt"});
  const auto erreur = menu.jusqua(R"({"resultat":"erreur")");
  ASSERT_TRUE(erreur);
  EXPECT_EQ(texte(lire(*erreur), "raison"),
            "« " + vue +
                "/caf\uFFFD.txt » : ce nom n'est pas de l'UTF-8, l'extension ne peut pas le "
                "recevoir (et l'application non plus)");
  for (const std::string& ligne : menu.lues()) {
    EXPECT_FALSE(ligne.starts_with(R"({"appel":"menu")")) << ligne;
  }
  ASSERT_TRUE(menu.sortie());
  EXPECT_EQ(WEXITSTATUS(*menu.sortie()), 1);
}

// Without container the extension has no link: a gesture cannot reach any application,
// and a choice from the command line says so once the bound has passed.
TEST_F(FinderTerminalBoutEnBout, UnGesteQuiNArrivePasEstSignale) {
  const auto maison = dossierDeDepart();
  ASSERT_TRUE(maison);
  Pilote finder({"--remise", "200", "--extension", bundle("cloud.mirune.bureau.finder"), "choisir",
                 "1", *maison + "/rapport.pdf"});
  EXPECT_EQ(finder.ligne(), "1. Envoyer avec Mirune…");  // the menu, then the choice
  EXPECT_EQ(finder.ligne(), "« Envoyer avec Mirune… » choisi");
  EXPECT_EQ(finder.ligne(), std::nullopt);
  ASSERT_TRUE(finder.sortie());
  EXPECT_EQ(WEXITSTATUS(*finder.sortie()), 1);
}

TEST_F(FinderTerminalBoutEnBout, LExecutableSansHoteRefuseDeDemarrer) {
  // Started by hand, with no channel: it says so and gives 2.
  auto lance = Processus::lancer(LancementDeProcessus{
      .programme = MIRUNE_EXTENSION,
      .environnement = std::vector<std::string>{},
  });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Processus>>(lance));
  const int statut = std::get<std::unique_ptr<Processus>>(lance)->attendreEtRecolter();
  EXPECT_TRUE(WIFEXITED(statut));
  EXPECT_EQ(WEXITSTATUS(statut), 2);
}

// With the group container and the application listening: the extension connects and
// checks its peer as soon as it starts, and a host that quits at once ends it at any
// moment of that. Whatever its link is doing then, the process ends cleanly.
class AvecLApplication : public FinderTerminalBoutEnBout {
 protected:
  void SetUp() override {
    const std::string construite = std::string(MIRUNE_BUNDLES) + "/Mirune.app";
    const auto extension = Bundle::ouvrir(construite + "/Contents/PlugIns/MiruneFinder.appex");
    const auto configuration =
        Configuration::depuisIdentifiant(extension ? extension->identifiant().value_or("") : "");
    ASSERT_TRUE(configuration) << "no built bundles in " << MIRUNE_BUNDLES;
    const std::optional<std::string> maison = dossierDeDepart();
    if (!maison || ::access(maison->c_str(), W_OK) != 0) {
      GTEST_SKIP() << "no writable home folder in the user database: the extension can have no "
                      "group container here (give the user a home: useradd -m)";
    }
    // The demo or another build's tests may hold the container for a while.
    auto reservee = demo::ReservationDuConteneur::reserver(configuration->groupe, 240s);
    if (auto* raison = std::get_if<std::string>(&reservee)) FAIL() << *raison;
    reservation_ = std::move(std::get<std::unique_ptr<demo::ReservationDuConteneur>>(reservee));

    const std::string application = dossier_.sous("Applications/Mirune.app");
    std::filesystem::create_directories(dossier_.sous("Applications"));
    std::filesystem::create_directories(dossier_.sous("racine"));
    const auto echec = demo::copierLeBundle(construite, application);
    ASSERT_FALSE(echec) << *echec;
    extension_ = application + "/Contents/PlugIns/MiruneFinder.appex";

    // From inside its signed bundle, as the extension's peer check wants it.
    application_ =
        std::make_unique<Pilote>(std::vector<std::string>{"--racine", dossier_.sous("racine"),
                                                          "--conteneur", reservation_->chemin()},
                                 application + "/Contents/MacOS/Mirune");
    ASSERT_TRUE(application_->jusqua("Mirune écoute sur"));
  }

  void TearDown() override {
    if (application_) {
      ASSERT_EQ(::kill(application_->pid(), SIGTERM), 0);
      const auto statut = application_->sortie();
      ASSERT_TRUE(statut);
      EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0) << *statut;
    }
    if (reservation_) {
      const std::vector<std::string> problemes = reservation_->rendre();
      EXPECT_TRUE(problemes.empty()) << problemes.front();
    }
  }

  std::unique_ptr<demo::ReservationDuConteneur> reservation_;
  std::string extension_;
  std::unique_ptr<Pilote> application_;
};

TEST_F(AvecLApplication, UnFinderQuiQuitteAussitotLaisseLExtensionFinirProprement) {
  // The link's first attempt (connection, then the peer check, which reads and hashes the
  // application's files) starts as the instance is built. The host quits a little later at
  // each run, so that the extension's end falls before, during and after that check.
  for (int essai = 0; essai < 40; ++essai) {
    SCOPED_TRACE("essai " + std::to_string(essai));
    Pilote finder({"--json", "--extension", extension_});
    const auto pret = finder.jusqua(R"({"effet":"pret")");
    ASSERT_TRUE(pret);
    const auto pid = static_cast<pid_t>(lire(*pret)["pid"].get_int64().value());
    std::this_thread::sleep_for(essai * 250us);
    finder.fermerLEntree();
    EXPECT_EQ(finder.jusqua(R"({"evenement":"fin")"),
              R"({"evenement":"fin","code":0,"attendue":true})");
    const auto statut = finder.sortie();
    ASSERT_TRUE(statut);
    EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0) << *statut;
    EXPECT_FALSE(enVie(pid));
  }
}

// From the command line, the host ends the extension right after its command: a choice
// made while the extension's link is still connecting must reach the application all the
// same, and the host says when it has.
TEST_F(AvecLApplication, UnChoixEnLigneDeCommandeAttendQueLApplicationAitLeGeste) {
  const std::string fichier = dossier_.sous("racine/rapport.pdf");
  test::ecrireFichier(fichier, "r");
  // A wide bound: sanitizer builds on two cores check the application's signature slowly.
  Pilote finder({"--remise", "60000", "--extension", extension_, "choisir", "1", fichier});
  EXPECT_EQ(finder.jusqua(" choisi"), "« Copier le lien de partage » choisi");
  EXPECT_EQ(finder.ligne(70s), "« Copier le lien de partage » reçu par l'application");
  ASSERT_TRUE(finder.sortie());
  EXPECT_EQ(WEXITSTATUS(*finder.sortie()), 0);
  const auto lien = application_->jusqua("lien de partage : ");
  ASSERT_TRUE(lien);
  EXPECT_NE(lien->find(fichier), std::string::npos) << *lien;
}

// The window shows a folder, then its parent (the folder is no longer observed), the
// application quits, and the folder is shown again while it is away: no item may show a
// badge, neither in the listing nor anywhere in what the host knows.
TEST_F(AvecLApplication, UnDossierQuittePuisRevuSansLApplicationNeMontreAucunePastille) {
  const std::string racine = dossier_.sous("racine");
  const std::string dossier = racine + "/d";
  test::ecrireFichier(dossier + "/a.txt", "a");
  test::ecrireFichier(dossier + "/b.attente", "b");
  test::ecrireFichier(racine + "/c.conflit", "c");
  Pilote finder({"--json", "--calme", "300", "--extension", extension_});
  ASSERT_TRUE(finder.jusqua(R"({"effet":"pret")"));
  ASSERT_TRUE(finder.jusqua("relié à l'application"));

  // Until the application's answers have come and the badges show.
  const auto lister = [&](const std::string& chemin, bool avecPastilles) -> std::string {
    for (int essai = 0; essai < 50; ++essai) {
      finder.ecrire(R"({"commande":"ls","dossier":")" + chemin + R"("})");
      const auto liste = finder.jusqua(R"({"resultat":"ls")");
      if (!liste) return "<rien>";
      if (!avecPastilles || liste->find(R"("pastille":null)") == std::string::npos) return *liste;
    }
    return "<pastilles manquantes>";
  };
  // Written just now, the items may show "en-cours": any badge will do.
  const std::string premiere = lister(dossier, true);
  ASSERT_NE(premiere.find(R"("pastille":")"), std::string::npos) << premiere;
  const std::string parent = lister(racine, true);
  ASSERT_NE(parent.find(R"("pastille":")"), std::string::npos) << parent;

  ASSERT_EQ(::kill(application_->pid(), SIGTERM), 0);
  const auto statut = application_->sortie();
  application_.reset();
  ASSERT_TRUE(statut && WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0);
  ASSERT_TRUE(finder.jusqua("lien avec l'application coupé"));

  const std::string revue = lister(dossier, false);
  EXPECT_EQ(revue.find(R"("pastille":")"), std::string::npos) << revue;
  finder.ecrire(R"({"commande":"etat"})");
  const auto etat = finder.jusqua(R"({"resultat":"etat")");
  ASSERT_TRUE(etat);
  EXPECT_NE(etat->find(R"("pastilles":[])"), std::string::npos) << *etat;
}

}  // namespace
}  // namespace mirune::hote
