#include "platform/hote/extension_main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/verrou.h"
#include "platform/hote/canal_hote.h"
#include "platform/hote/menu.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/journal_capture.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

// What the test class saw, in order.
struct Temoin {
  Verrou verrou;
  std::vector<std::string> vus GUARDED_BY(verrou);
  void noter(std::string evenement) {
    VerrouTenu tenu(verrou);
    vus.push_back(std::move(evenement));
  }
  std::vector<std::string> tout() {
    VerrouTenu tenu(verrou);
    return vus;
  }
};

Temoin& temoin() {
  static Temoin unique;
  return unique;
}

std::string enTexte(const std::optional<std::vector<std::string>>& selection) {
  if (!selection) return "-";
  std::string texte;
  for (const auto& chemin : *selection) texte += chemin + ";";
  return texte;
}

// A target that notes the selector and what the controller says is selected and clicked.
class CibleDeTest final : public Cible {
 public:
  void executer(std::string_view selecteur, const NSMenuItem& emetteur) override {
    const auto controleur = FIFinderSyncController::defaultController();
    temoin().noter(std::string(selecteur) + " " + emetteur.title() + " " +
                   enTexte(controleur->selectedItemURLs()) + " " +
                   controleur->targetedURL().value_or("-"));
  }
};

// A principal class that acts on the controller and the log, and notes its calls.
class ClasseDeTest final : public FIFinderSync {
 public:
  ClasseDeTest() {
    FIFinderSyncController::defaultController()->setDirectoryURLs({"/r", "/Volumes"});
    Journaliseur("cloud.mirune.test", "test").ecrire(Niveau::defaut, "classe construite");
    temoin().noter("construite");
  }
  ~ClasseDeTest() override { temoin().noter("detruite"); }

  void beginObservingDirectory(const std::string& url) override {
    temoin().noter("observer " + url);
  }
  void endObservingDirectory(const std::string& url) override {
    temoin().noter("ne-plus-observer " + url);
  }
  void requestBadgeIdentifier(const std::string& url) override {
    FIFinderSyncController::defaultController()->setBadgeIdentifier("a-jour", url);
  }
  std::shared_ptr<NSMenu> menu(FIMenuKind genre) override {
    temoin().noter("menu " + std::to_string(static_cast<int>(genre)));
    if (genre == FIMenuKind::toolbarItemMenu) return nullptr;
    auto menu = std::make_shared<NSMenu>("");
    for (const char* titre : {"Un", "Deux"}) {
      NSMenuItem item(titre, std::string(titre) + ":", "");
      item.setTarget(cible_);
      menu->addItem(std::move(item));
    }
    return menu;
  }

 private:
  std::shared_ptr<CibleDeTest> cible_ = std::make_shared<CibleDeTest>();
};

[[maybe_unused]] const bool enregistree = enregistrerClassePrincipale(
    "ClasseDeTest",
    []() -> std::unique_ptr<FIFinderSync> { return std::make_unique<ClasseDeTest>(); });

// A principal class that answers each badge request with far more effects than a host
// that does not read can be left with.
class ClasseBavarde final : public FIFinderSync {
 public:
  static constexpr std::size_t effets = 64;
  static constexpr std::size_t longueur = 64 * 1024;

  void beginObservingDirectory(const std::string&) override {}
  void endObservingDirectory(const std::string&) override {}
  void requestBadgeIdentifier(const std::string& url) override {
    const std::string long_(longueur, 'x');
    for (std::size_t i = 0; i < effets; ++i) {
      FIFinderSyncController::defaultController()->setBadgeIdentifier("a-jour", url + "/" + long_);
    }
  }
  std::shared_ptr<NSMenu> menu(FIMenuKind) override { return nullptr; }
};

[[maybe_unused]] const bool bavardeEnregistree = enregistrerClassePrincipale(
    "ClasseBavarde",
    []() -> std::unique_ptr<FIFinderSync> { return std::make_unique<ClasseBavarde>(); });

// The host's end of a channel to servirLHote running on a thread of the test.
class HoteDeTest {
 public:
  explicit HoteDeTest(const std::string& classe,
                      std::size_t enAttenteMax = EcrivainDuCanal::enAttenteMaxParDefaut)
      : bundle_(dossier_.sous("X.appex")) {
    bundle_.identifiant("cloud.mirune.test").classePrincipale(classe).ecrire();
    principal_.emplace(bundlePrincipalDuProcessus(), Bundle::ouvrir(bundle_.chemin()));
    int paire[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire), 0);
    hote_ = Descripteur(paire[0]);
    fil_ = std::thread([this, extension = paire[1], enAttenteMax] {
      code_ = servirLHote(Descripteur(extension), enAttenteMax);
      VerrouTenu tenu(verrou_);
      servi_ = true;
      fin_.reveillerTous();
    });
  }
  ~HoteDeTest() { fermer(); }

  void ecrire(std::string ligne) {
    ligne.push_back('\n');
    ASSERT_EQ(::send(hote_.get(), ligne.data(), ligne.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(ligne.size()));
  }

  // The next effect line, or nothing when the channel ends or nothing comes in time.
  std::optional<std::string> ligne() {
    const auto echeance = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      decoupeur_.ajouter("");
      if (auto ligne = decoupeur_.suivante()) return ligne->texte;
      const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
          echeance - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return std::nullopt;
      pollfd p{hote_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(reste.count())) <= 0) continue;
      char octets[4096];
      const ssize_t n = ::recv(hote_.get(), octets, sizeof octets, 0);
      if (n <= 0) return std::nullopt;
      decoupeur_.ajouter(std::string_view(octets, static_cast<std::size_t>(n)));
    }
  }

  // Until the service has returned by itself (the host reading nothing meanwhile), for at
  // most 20 s.
  bool attendreLaFinDuService() {
    const auto echeance = std::chrono::steady_clock::now() + 20s;
    VerrouTenu tenu(verrou_);
    while (!servi_) {
      if (!fin_.attendreJusqua(verrou_, echeance) && !servi_) return false;
    }
    return true;
  }

  // Closes the host's end and gives the service's exit code.
  int fermer() {
    if (fil_.joinable()) {
      ::shutdown(hote_.get(), SHUT_WR);
      while (ligne()) {  // what is still on its way, up to the end
      }
      fil_.join();
      hote_.fermer();
    }
    return code_;
  }

 private:
  test::DossierTemporaire dossier_;
  test::BundleDeTest bundle_;
  Descripteur hote_;
  DecoupeurDeLignes decoupeur_;
  int code_ = -1;
  Verrou verrou_;
  Condition fin_;
  bool servi_ GUARDED_BY(verrou_) = false;
  std::thread fil_;
  std::optional<ObjetDuProcessus<const Bundle>::Remplacement> principal_;
};

TEST(ExtensionMain, LeRegistreDesClassesPrincipales) {
  auto instance = creerClassePrincipale("ClasseDeTest");
  EXPECT_NE(dynamic_cast<ClasseDeTest*>(instance.get()), nullptr);
  instance.reset();
  EXPECT_EQ(creerClassePrincipale("Inconnue"), nullptr);
  EXPECT_EQ(creerClassePrincipale(""), nullptr);
}

TEST(ExtensionMain, LaClassePrincipaleDuBundle) {
  test::DossierTemporaire dossier;
  const auto nom = [](test::BundleDeTest& b) {
    return classePrincipaleDuBundle(*Bundle::ouvrir(b.ecrire()));
  };
  test::BundleDeTest xml(dossier.sous("a.appex"));
  xml.classePrincipale("FinderSync");
  EXPECT_EQ(nom(xml), "FinderSync");
  test::BundleDeTest binaire(dossier.sous("b.appex"));
  binaire.classePrincipale("FinderSync").format(test::BundleDeTest::Format::binaire);
  EXPECT_EQ(nom(binaire), "FinderSync");
  test::BundleDeTest sans(dossier.sous("c.appex"));
  sans.identifiant("x");
  EXPECT_EQ(nom(sans), std::nullopt);
  test::BundleDeTest vide(dossier.sous("d.appex"));
  vide.classePrincipale("");
  EXPECT_EQ(nom(vide), std::nullopt);
  test::BundleDeTest pasUnDictionnaire(dossier.sous("e.appex"));
  pasUnDictionnaire.valeur("NSExtension", "FinderSync");
  EXPECT_EQ(nom(pasUnDictionnaire), std::nullopt);
  test::BundleDeTest abime(dossier.sous("f.appex"));
  abime.infoPlistBrut("<plist><dict><key>NSExtension</key>");
  EXPECT_EQ(nom(abime), std::nullopt);
}

TEST(ExtensionMain, ServirLHoteDelivreLesAppelsEtRenvoieLesEffets) {
  CaptureDuJournal capture;
  const auto controleurAvant = FIFinderSyncController::defaultController();
  const auto depart = temoin().tout().size();
  {
    HoteDeTest hote("ClasseDeTest");
    // Construction: its effects, then "pret".
    EXPECT_EQ(hote.ligne(), R"({"effet":"dossiers","dossiers":["\/Volumes","\/r"]})");
    EXPECT_EQ(hote.ligne(),
              R"({"effet":"journal","niveau":"defaut","sous-systeme":"cloud.mirune.test",)"
              R"("categorie":"test","phrase":"classe construite"})");
    const auto pret = hote.ligne();
    ASSERT_TRUE(pret);
    EXPECT_EQ(*pret, R"({"effet":"pret","classe":"ClasseDeTest","pid":)" +
                         std::to_string(::getpid()) + "}");

    hote.ecrire(R"({"appel":"observer","chemin":"/r"})");
    hote.ecrire(R"({"appel":"pastille","chemin":"/r/a"})");
    EXPECT_EQ(hote.ligne(), R"({"effet":"pastille","identifiant":"a-jour","chemin":"\/r\/a"})");

    hote.ecrire(R"({"appel":"menu","genre":0,"selection":["/r/a","/r/b"]})");
    EXPECT_EQ(hote.ligne(),
              R"({"effet":"menu","articles":[{"titre":"Un","action":"Un:","touche":""},)"
              R"({"titre":"Deux","action":"Deux:","touche":""}]})");
    hote.ecrire(R"({"appel":"choisir","article":2,"selection":["/r/a","/r/b"]})");
    EXPECT_EQ(hote.ligne(), R"({"effet":"choisi","article":2,"action":"Deux:"})");
    hote.ecrire(R"({"appel":"menu","genre":1,"cible":"/r"})");
    ASSERT_TRUE(hote.ligne());
    hote.ecrire(R"({"appel":"choisir","article":1,"cible":"/r"})");
    EXPECT_EQ(hote.ligne(), R"({"effet":"choisi","article":1,"action":"Un:"})");

    // Errors name the line they are about (lines count from 1, blank ones included).
    hote.ecrire("");
    hote.ecrire("pas du JSON");
    EXPECT_EQ(hote.ligne(), R"({"effet":"erreur","ligne":8,"raison":"JSON illisible"})");
    hote.ecrire(R"({"appel":"choisir","article":3})");
    EXPECT_EQ(hote.ligne(),
              R"({"effet":"erreur","ligne":9,"raison":"aucun article 3 dans le dernier menu"})");
    hote.ecrire(R"({"appel":"menu","genre":3})");
    EXPECT_EQ(hote.ligne(), R"({"effet":"menu","articles":null})");
    hote.ecrire(R"({"appel":"choisir","article":1})");
    EXPECT_EQ(hote.ligne(),
              R"({"effet":"erreur","ligne":11,"raison":"aucun article 1 dans le dernier menu"})");
    hote.ecrire(R"({"appel":"ne-plus-observer","chemin":"/r"})");

    EXPECT_EQ(hote.fermer(), 0);
  }
  const auto vus = temoin().tout();
  EXPECT_EQ(std::vector<std::string>(vus.begin() + static_cast<std::ptrdiff_t>(depart), vus.end()),
            (std::vector<std::string>{"construite", "observer /r", "menu 0",
                                      "Deux: Deux /r/a;/r/b; -", "menu 1", "Un: Un - /r", "menu 3",
                                      "ne-plus-observer /r", "detruite"}));
  // The sentence went to the log as well; the process-wide controller is back.
  EXPECT_TRUE(capture->attendre([](const Entree& e) { return e.phrase == "classe construite"; }));
  EXPECT_EQ(FIFinderSyncController::defaultController(), controleurAvant);
}

TEST(ExtensionMain, UneClasseInconnueEstSignaleeAuHote) {
  HoteDeTest hote("Inconnue");
  EXPECT_EQ(
      hote.ligne(),
      R"({"effet":"erreur","raison":"classe principale « Inconnue » inconnue de ce programme"})");
  EXPECT_EQ(hote.fermer(), 1);
}

// A name that is not UTF-8 reaches the instance as its exact bytes, and comes back so.
TEST(ExtensionMain, UnNomQuiNEstPasDeLUtf8PasseOctetPourOctet) {
  const auto depart = temoin().tout().size();
  HoteDeTest hote("ClasseDeTest");
  while (auto ligne = hote.ligne()) {
    if (ligne->starts_with(R"({"effet":"pret")")) break;
  }
  hote.ecrire(ecrireAppel(AppelObserver{"/r/caf\xE9"}));
  hote.ecrire(R"({"appel":"pastille","chemin":{"octets":"2f722f636166e92f61"}})");
  EXPECT_EQ(
      hote.ligne(),
      R"({"effet":"pastille","identifiant":"a-jour","chemin":{"octets":"2f722f636166e92f61"}})");
  EXPECT_EQ(hote.fermer(), 0);
  const auto vus = temoin().tout();
  ASSERT_GT(vus.size(), depart + 1);
  EXPECT_EQ(vus[depart + 1], "observer /r/caf\xE9");
}

// A host that stops reading while the extension has much to say: the channel breaks, and
// the process ends with a status that says it failed, and one sentence that says why.
TEST(ExtensionMain, UnCanalQuiDebordeFinitEnEchecEtDitPourquoi) {
  CaptureDuJournal capture;
  HoteDeTest hote("ClasseBavarde", 1024 * 1024);
  const auto pret = hote.ligne();
  ASSERT_TRUE(pret);
  ASSERT_TRUE(pret->starts_with(R"({"effet":"pret")")) << *pret;
  hote.ecrire(R"({"appel":"pastille","chemin":"/r/a"})");
  ASSERT_TRUE(hote.attendreLaFinDuService());
  EXPECT_EQ(hote.fermer(), codeCanalDeborde);
  EXPECT_NE(codeCanalDeborde, 0);
  EXPECT_TRUE(capture->attendre([](const Entree& e) {
    return e.niveau == Niveau::erreur &&
           e.phrase ==
               "le canal vers l'hôte déborde : l'hôte a laissé plus de 1 Mio d'effets sans les "
               "lire, l'extension s'arrête";
  }));
}

TEST(ExtensionMain, UnHoteDejaPartiNeTuePasLeProcessus) {
  // The host closes before the class is even built: the effects find no reader (no
  // SIGPIPE), and the service ends as with any end of its host.
  const auto depart = temoin().tout().size();
  test::DossierTemporaire dossier;
  test::BundleDeTest bundle(dossier.sous("X.appex"));
  bundle.classePrincipale("ClasseDeTest").ecrire();
  {
    const ObjetDuProcessus<const Bundle>::Remplacement principal(bundlePrincipalDuProcessus(),
                                                                 Bundle::ouvrir(bundle.chemin()));
    int paire[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paire), 0);
    ::close(paire[0]);
    EXPECT_EQ(servirLHote(Descripteur(paire[1])), 0);
  }
  const auto vus = temoin().tout();
  EXPECT_EQ(vus.back(), "detruite");
  EXPECT_GT(vus.size(), depart);
}

}  // namespace
}  // namespace mirune

namespace mirune {
namespace {

// In a child of its own, so that this test program stays as it is: the process can no
// longer be read by others, and still reads its own /proc/self (its descriptors' details,
// its status), as the peer check needs.
TEST(FermerLeProcessusAuxAutres, IllisiblePourLesAutresLisiblePourLuiMeme) {
  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    int code = 0;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) code |= 1;
    if (!fermerLeProcessusAuxAutres() || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) code |= 2;
    const int lu = ::open("/proc/self/fdinfo/0", O_RDONLY | O_CLOEXEC);
    const int statut = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (lu < 0 || statut < 0) code |= 4;
    ::_exit(code);
  }
  int etat = 0;
  ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
  ASSERT_TRUE(WIFEXITED(etat));
  EXPECT_EQ(WEXITSTATUS(etat), 0);
}

}  // namespace
}  // namespace mirune
