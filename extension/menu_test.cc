// The context menu by kind, and the gestures its items entrust to the link: sent at once
// when connected, kept while the application starts, launching it when it is away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "extension/banc_de_l_extension_test.h"
#include "platform/base/fichiers.h"
#include "platform/hote/espace_de_travail.h"
#include "protocol/demande.h"
#include "testsupport/application_de_test.h"
#include "testsupport/espace_de_travail_enregistreur.h"

namespace mirune {
namespace {

using test::BancDeLExtension;
using Titres = std::vector<std::string>;

// Item titles exactly as the menu shows them; the second ends with a single ellipsis character,
// not three dots.
const std::string copier = "Copier le lien de partage";
const std::string envoyer = "Envoyer avec Mirune\u2026";

// A null menu, which the extension returns when it offers nothing, reads as no titles.
Titres titres(const std::shared_ptr<NSMenu>& menu) {
  Titres resultat;
  if (!menu) return resultat;
  for (const auto& item : menu->items()) resultat.push_back(item.title());
  return resultat;
}

// Each test gets a fresh bench and a recording workspace installed as the process's workspace, so
// launches of the application are recorded and nothing is really opened.
class Menu : public ::testing::Test {
 protected:
  explicit Menu(BancDeLExtension::Temps temps = BancDeLExtension::Temps::factice)
      : banc(temps), espace(std::make_shared<test::EspaceDeTravailEnregistreur>()) {
    espace->completerAussitot(std::nullopt);
  }
  // Members are destroyed in reverse order, so espaceEnPlace would restore the workspace before
  // banc goes. Ending the extension here first keeps the recording workspace in place for as long
  // as the extension lives.
  ~Menu() override { banc.extension.reset(); }

  // Sets both what the fake controller reports as selected and as targeted. A nullopt selection
  // means no selection at all, which differs from an empty one.
  void selectionner(std::optional<std::vector<std::string>> selection,
                    std::optional<std::string> cible = std::nullopt) {
    banc.env.controleur->poserSelection(std::move(selection));
    banc.env.controleur->poserCible(std::move(cible));
  }

  // Chooses the item of that title in the menu of that kind, as the host does.
  void choisir(FIMenuKind kind, const std::string& titre) {
    // ASSERT and FAIL only end this helper, not the calling test, which then fails on its next
    // expectation.
    const auto menu = banc.extension->menu(kind);
    ASSERT_TRUE(menu);
    for (const auto& item : menu->items()) {
      if (item.title() == titre) return envoyerLAction(item);
    }
    FAIL() << "no item " << titre;
  }

  // The extension is connected only once the application logs the linked sentence and has received
  // its "etat" request. Later requests from the test therefore come after it on the line.
  void connecter() {
    ASSERT_TRUE(banc.application->ecouter());
    ASSERT_TRUE(banc.connecter());
    ASSERT_TRUE(banc.attendrePhrase(BancDeLExtension::relie));
    ASSERT_TRUE(banc.attendreRequete("etat"));
  }

  BancDeLExtension banc;
  std::shared_ptr<test::EspaceDeTravailEnregistreur> espace;
  // Declared after banc, so it is built before any test constructs the extension, and it is
  // removed after the destructor body has ended it.
  const ObjetDuProcessus<EspaceDeTravail>::Remplacement espaceEnPlace{espaceDeTravailDuProcessus(),
                                                                      espace};
};

// Copier needs every item under a root, while envoyer needs only an absolute path. An items menu
// reads only the selection and a container or sidebar menu only the target. Any other kind gets no
// menu.
TEST_F(Menu, ArticlesSelonLeGenreEtLesRacines) {
  ASSERT_TRUE(banc.construire());
  const auto r = banc.racine;
  struct Cas {
    FIMenuKind kind;
    std::optional<std::vector<std::string>> selection;
    std::optional<std::string> cible;
    Titres attendus;
  };
  // Case 1 (r/a, /ailleurs/x) gets only envoyer because one item is outside the roots. Case 3
  // (relatif, r/../x) gets none because neither path qualifies. Case 4 has only a target and so no
  // menu.
  const std::vector<Cas> cas = {
      {FIMenuKind::contextualMenuForItems, {{r + "/a", r + "/b"}}, {}, {copier, envoyer}},
      {FIMenuKind::contextualMenuForItems, {{r + "/a", "/ailleurs/x"}}, {}, {envoyer}},
      {FIMenuKind::contextualMenuForItems, {{"/ailleurs/x"}}, {}, {envoyer}},
      {FIMenuKind::contextualMenuForItems, {{"relatif", r + "/../x"}}, {}, {}},
      {FIMenuKind::contextualMenuForItems, std::nullopt, r, {}},
      {FIMenuKind::contextualMenuForContainer, {}, r + "/d", {copier, envoyer}},
      {FIMenuKind::contextualMenuForContainer, {}, "/ailleurs", {}},
      {FIMenuKind::contextualMenuForContainer, {{r + "/a"}}, std::nullopt, {}},
      {FIMenuKind::contextualMenuForSidebar, {}, r, {copier, envoyer}},
      {FIMenuKind::contextualMenuForSidebar, {}, "/ailleurs", {}},
      {FIMenuKind::toolbarItemMenu, {{r + "/a"}}, r, {}},
      {static_cast<FIMenuKind>(9), {{r + "/a"}}, r, {}},
  };
  for (std::size_t i = 0; i < cas.size(); ++i) {
    selectionner(cas[i].selection, cas[i].cible);
    const auto menu = banc.extension->menu(cas[i].kind);
    EXPECT_EQ(titres(menu), cas[i].attendus) << "case " << i;
    // An empty menu is never returned: nothing to offer always gives null.
    EXPECT_EQ(menu == nullptr, cas[i].attendus.empty()) << "case " << i;
    if (!menu) continue;
    EXPECT_EQ(menu->title(), "");
    for (const auto& item : menu->items()) {
      // Each item carries the selector the host calls back on; no keyboard shortcut is set.
      EXPECT_EQ(item.action(), item.title() == copier ? "copierLeLien:" : "envoyerAvecMirune:");
      EXPECT_EQ(item.keyEquivalent(), "");
    }
  }
}

// A bundle identifier other than the one expected makes the configuration refused. Clearing the
// log after construction lets the test check that the menu and the actions write nothing
// afterwards.
TEST_F(Menu, UneExtensionInerteNOffreAucunArticle) {
  banc.env.bundle.identifiant("cloud.mirune.autre.finder");
  banc.env.configurer();
  ASSERT_TRUE(banc.construire());
  banc.env.journal->effacer();
  selectionner({{"/ailleurs/x", banc.chemin("a")}}, banc.racine);
  for (const FIMenuKind kind :
       {FIMenuKind::contextualMenuForItems, FIMenuKind::contextualMenuForContainer,
        FIMenuKind::contextualMenuForSidebar}) {
    EXPECT_EQ(banc.extension->menu(kind), nullptr) << static_cast<int>(kind);
  }
  // Its actions, called all the same, open nothing and write nothing.
  const NSMenuItem emetteur("", "", "");
  banc.extension->copierLeLien(emetteur);
  banc.extension->envoyerAvecMirune(emetteur);
  EXPECT_TRUE(espace->ouvertures().empty());
  EXPECT_TRUE(banc.env.journal->entrees().empty());
}

// With nothing connected, each menu request rereads the roots file. The folder is first outside
// the roots and gets only envoyer, then both items once the file lists it.
TEST_F(Menu, HorsLigneLeMenuRelitLeFichierDesRacines) {
  ASSERT_TRUE(banc.construire());
  const std::string nouvelle = banc.env.dossier.sous("Nouvelle");
  selectionner({{nouvelle + "/x"}});
  EXPECT_EQ(titres(banc.extension->menu(FIMenuKind::contextualMenuForItems)), Titres{envoyer});

  const auto avant = banc.env.controleur->appels().size();
  banc.env.ecrireRacines({banc.racine, nouvelle});
  EXPECT_EQ(titres(banc.extension->menu(FIMenuKind::contextualMenuForItems)),
            (Titres{copier, envoyer}));
  const auto appels = banc.env.controleur->appels();
  ASSERT_GT(appels.size(), avant);
  bool surveillee = false;
  // Only the last setDirectoryURLs call after the rewrite decides, since it is what the controller
  // now watches.
  for (std::size_t i = avant; i < appels.size(); ++i) {
    if (appels[i].genre == Appel::Genre::setDirectoryURLs) {
      surveillee = appels[i].dossiers.count(nouvelle) == 1;
    }
  }
  EXPECT_TRUE(surveillee);
}

// The names f1000 to f1299 keep selection order. The request carries the first 256 of the 300, and
// connected means no launch.
TEST_F(Menu, GesteConnecteEnvoieLesDeuxCentCinquanteSixPremiers) {
  ASSERT_TRUE(banc.construire());
  connecter();
  std::vector<std::string> selection;
  for (int i = 0; i < 300; ++i) selection.push_back(banc.chemin("f" + std::to_string(1000 + i)));
  selectionner(selection);
  choisir(FIMenuKind::contextualMenuForItems, copier);
  const auto requete = banc.attendreRequete("copier-lien");
  ASSERT_TRUE(requete && requete->chemins);
  EXPECT_EQ(*requete->chemins,
            std::vector<std::string>(selection.begin(), selection.begin() + 256));
  EXPECT_TRUE(espace->ouvertures().empty());  // connected: nothing to open

  // A folder's background with nothing selected: the folder alone.
  selectionner(std::nullopt, banc.chemin("d"));
  choisir(FIMenuKind::contextualMenuForContainer, envoyer);
  const auto fond = banc.attendreRequete("envoyer");
  ASSERT_TRUE(fond);
  EXPECT_EQ(fond->chemins, (std::vector<std::string>{banc.chemin("d")}));

  // The two actions called on the instance itself do the same.
  selectionner({{banc.chemin("e")}});
  const NSMenuItem emetteur("", "", "");
  banc.extension->copierLeLien(emetteur);
  const auto lien = banc.attendreRequete("copier-lien");
  banc.extension->envoyerAvecMirune(emetteur);
  const auto envoi = banc.attendreRequete("envoyer");
  ASSERT_TRUE(lien && envoi);
  EXPECT_EQ(lien->chemins, (std::vector<std::string>{banc.chemin("e")}));
  EXPECT_EQ(envoi->chemins, (std::vector<std::string>{banc.chemin("e")}));
}

// 256 long paths make a line over the protocol's limit: the gesture carries the first
// paths that fit in one line, rather than nothing at all.
TEST_F(Menu, UnGesteDeCheminsLongsEmporteCeQuiTientSurUneLigne) {
  ASSERT_TRUE(banc.construire());
  connecter();
  std::vector<std::string> selection;
  for (int i = 0; i < 256; ++i) {
    selection.push_back(banc.chemin(std::to_string(1000 + i) + std::string(2100, 'x')));
  }
  selectionner(selection);
  choisir(FIMenuKind::contextualMenuForItems, copier);
  const auto requete = banc.attendreRequete("copier-lien");
  ASSERT_TRUE(requete && requete->chemins);
  const std::size_t portes = requete->chemins->size();
  ASSERT_GT(portes, 0u);
  ASSERT_LT(portes, selection.size());
  EXPECT_EQ(*requete->chemins,
            std::vector<std::string>(selection.begin(),
                                     selection.begin() + static_cast<std::ptrdiff_t>(portes)));
  // One path more would not have fitted, whatever the request's number.
  const auto avec = [&](std::size_t n) {
    // UINT64_MAX is the widest id the request could get, so fitting with it proves fitting with
    // any id.
    return Demande::copierLeLien(
               {selection.begin(), selection.begin() + static_cast<std::ptrdiff_t>(n)})
        .ligne(UINT64_MAX)
        .has_value();
  };
  EXPECT_TRUE(avec(portes));
  EXPECT_FALSE(avec(portes + 1));
}

// Names on Linux are bytes: an item whose path is not UTF-8 (or too long for the protocol)
// cannot be written in a request. It is left out, the others go, and the log says so once.
TEST_F(Menu, UnCheminInenvoyableEstLaisseDeCoteEtSignaleUneFois) {
  const std::string phrase =
      "chemin d'élément impossible à envoyer à l'application (nom qui n'est pas de l'UTF-8, ou "
      "plus de 4096 octets) : l'élément reste sans pastille et hors des gestes";
  const auto signalements = [&] {
    std::size_t n = 0;
    for (const Entree& e : banc.env.journal->entrees()) {
      n += e.phrase == phrase && e.niveau == Niveau::erreur;
    }
    return n;
  };
  ASSERT_TRUE(banc.construire());
  connecter();
  // The bytes E9 are not valid UTF-8 on their own; tropLong is over 4096 bytes once joined to the
  // root.
  const std::string illisible = banc.chemin("r\xE9sum\xE9.txt");  // Latin-1
  const std::string tropLong = banc.chemin(std::string(4096, 'x'));

  selectionner({{banc.chemin("a"), illisible, banc.chemin("b"), tropLong}});
  choisir(FIMenuKind::contextualMenuForItems, envoyer);
  const auto requete = banc.attendreRequete("envoyer");
  ASSERT_TRUE(requete);
  EXPECT_EQ(requete->chemins, (std::vector<std::string>{banc.chemin("a"), banc.chemin("b")}));
  EXPECT_EQ(signalements(), 1u);

  // Such an item alone gets no menu; its action, called all the same, has nothing left to
  // send and sends nothing. Its badge is not asked either. Said once only.
  selectionner({{illisible}});
  EXPECT_EQ(banc.extension->menu(FIMenuKind::contextualMenuForItems), nullptr);
  banc.extension->envoyerAvecMirune(NSMenuItem("", "", ""));
  banc.extension->requestBadgeIdentifier(illisible);
  banc.extension->requestBadgeIdentifier(banc.chemin("c"));
  ASSERT_TRUE(banc.passerLaFenetre());
  // Only c reaches the badge request; the unreadable path was filtered before batching.
  const auto pastilles = banc.attendreRequete("pastilles");
  ASSERT_TRUE(pastilles);
  EXPECT_EQ(pastilles->chemins, (std::vector<std::string>{banc.chemin("c")}));
  int envois = 0;
  // Exactly one envoyer means the lone unreadable item sent nothing.
  for (const auto& r : banc.application->requetes()) envois += r.q == "envoyer";
  EXPECT_EQ(envois, 1);
  EXPECT_EQ(signalements(), 1u);
}

// A badge asked for such an item is the first to say it.
TEST_F(Menu, UnePastilleDemandeePourUnNomIllisibleLeSignale) {
  ASSERT_TRUE(banc.construire());
  // Byte FF alone is never UTF-8. No connection is needed: the badge path logs the error itself.
  banc.extension->requestBadgeIdentifier(banc.chemin("\xFF"));
  ASSERT_TRUE(banc.passerLaFenetre());
  EXPECT_TRUE(banc.env.journal->attendre([](const Entree& e) {
    return e.niveau == Niveau::erreur && e.phrase.starts_with("chemin d'élément impossible");
  }));
}

// Whoever waits for a gesture (a host about to end the extension, a person reading the
// log) learns from the log that the application has it.
TEST_F(Menu, LeJournalDitQuandLApplicationARecuUnGeste) {
  ASSERT_TRUE(banc.construire());
  connecter();
  selectionner({{banc.chemin("a"), banc.chemin("b")}});
  choisir(FIMenuKind::contextualMenuForItems, copier);
  EXPECT_TRUE(banc.env.journal->attendre([](const Entree& e) {
    // The sentence carries the gesture's name and the number of items the application got, here 2.
    return e.niveau == Niveau::defaut &&
           e.phrase == "geste « copier-lien » reçu par l'application : 2 élément(s)";
  }));
}

// Nobody listens, so each gesture launches the application, and both launches are recorded. Once
// connected, only the second gesture, for b, arrives; the link keeps one pending gesture and the
// later one replaces it.
TEST_F(Menu, DeuxGestesPendantLeDemarrageNEnvoientQueLeSecond) {
  test::BundleDeTest(banc.env.dossier.sous("Mirune.app"))
      .identifiant("cloud.mirune.bureau")
      .ecrire();
  ASSERT_TRUE(banc.construire());  // nobody listens: each gesture asks for the application
  selectionner({{banc.chemin("a")}});
  choisir(FIMenuKind::contextualMenuForItems, copier);
  selectionner({{banc.chemin("b")}});
  choisir(FIMenuKind::contextualMenuForItems, copier);
  ASSERT_TRUE(espace->attendreOuvertures(2));
  for (const auto& ouverture : espace->ouvertures()) {
    EXPECT_EQ(ouverture.chemin, banc.env.dossier.sous("Mirune.app"));
    // The application is launched in front and not added to recent items.
    EXPECT_TRUE(ouverture.configuration.activates);
    EXPECT_FALSE(ouverture.configuration.addsToRecentItems);
  }
  banc.env.journal->effacer();
  connecter();
  const auto requete = banc.attendreRequete("copier-lien");
  ASSERT_TRUE(requete);
  EXPECT_EQ(requete->chemins, (std::vector<std::string>{banc.chemin("b")}));
  // A badge request written after the gestures shows that no other gesture came.
  banc.extension->requestBadgeIdentifier(banc.chemin("c"));
  ASSERT_TRUE(banc.passerLaFenetre());
  ASSERT_TRUE(banc.attendreRequete("pastilles"));
  int gestes = 0;
  for (const auto& r : banc.application->requetes()) gestes += r.q == "copier-lien";
  EXPECT_EQ(gestes, 1);
}

TEST_F(Menu, ApplicationIntrouvableLeGesteEstGardeQuandMeme) {
  // An empty identifier writes no application bundle at all. The other identifier names a bundle
  // that is not the expected application. Both give the "not found" error, yet the gesture waits
  // and goes out on connecting.
  for (const char* identifiant : {"", "cloud.mirune.bureau.mise-au-point"}) {
    SCOPED_TRACE(identifiant);
    BancDeLExtension local;
    if (*identifiant) {
      test::BundleDeTest(local.env.dossier.sous("Mirune.app")).identifiant(identifiant).ecrire();
    }
    ASSERT_TRUE(local.construire());
    local.env.controleur->poserSelection({{local.chemin("a")}});
    const auto menu = local.extension->menu(FIMenuKind::contextualMenuForItems);
    ASSERT_TRUE(menu);
    // The items come in the order copier then envoyer, so back() is envoyer.
    envoyerLAction(menu->items().back());  // "Envoyer avec Mirune…"
    EXPECT_TRUE(local.env.journal->attendre([](const Entree& e) {
      return e.niveau == Niveau::erreur &&
             e.phrase == "application introuvable à côté de l'extension";
    }));
    EXPECT_TRUE(espace->ouvertures().empty());
    ASSERT_TRUE(local.application->ecouter());
    ASSERT_TRUE(local.connecter());
    const auto requete = local.attendreRequete("envoyer");
    ASSERT_TRUE(requete);
    EXPECT_EQ(requete->chemins, (std::vector<std::string>{local.chemin("a")}));
  }
}

// The application is a real process, which the extension's clock cannot wait for: real
// time.
class MenuEnTempsReel : public Menu {
 protected:
  MenuEnTempsReel() : Menu(BancDeLExtension::Temps::reel) {}
};

TEST_F(MenuEnTempsReel, UnGesteLanceLaVraieApplicationEtLuiParvient) {
  // The Linux workspace, for real.
  const ObjetDuProcessus<EspaceDeTravail>::Remplacement linux(espaceDeTravailDuProcessus(),
                                                              nullptr);
  const std::string application = banc.env.dossier.sous("Mirune.app");
  const std::string executable = application + "/Contents/MacOS/Mirune";
  test::BundleDeTest(application).identifiant("cloud.mirune.bureau").executable("Mirune").ecrire();
  std::filesystem::create_directories(application + "/Contents/MacOS");
  // The copied listening program is told the container's path in a ".prise" file beside it, and
  // writes the gesture line it receives to a ".geste" file.
  std::filesystem::copy_file(MIRUNE_APPLICATION_ECOUTANTE, executable);
  ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
  test::ecrireFichier(executable + ".prise", banc.env.conteneur() + "\n");

  ASSERT_TRUE(banc.construire());
  selectionner({{banc.chemin("a")}});
  choisir(FIMenuKind::contextualMenuForItems, envoyer);
  // A real launch can be slow, hence a wait of up to a minute on the file.
  ASSERT_TRUE(test::attendreFichier(executable + ".geste", std::chrono::seconds(60)));
  const auto geste = lireFichier(executable + ".geste");
  ASSERT_TRUE(geste);
  const std::string ligne(geste->begin(), geste->end());
  EXPECT_NE(ligne.find("\"q\":\"envoyer\""), std::string::npos) << ligne;
  // The path list of the received line ends with the selected item a.
  EXPECT_NE(ligne.find("a\"]"), std::string::npos) << ligne;
}

}  // namespace
}  // namespace mirune
