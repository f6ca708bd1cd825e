// Stress: the Finder calls from several threads while the fake application changes its
// truth, pushes new generations, answers late, wrongly or never, and comes and goes, all
// at random from one seed. Then the chaos stops, the link reconnects, the Finder shows its
// folders once more, the application announces a last generation, and the badges the
// Finder shows must be the application's truth for every item still tracked, while the
// items forgotten with their folder must not have been touched since.
//
// Reproduce a failure with the seed it prints: MIRUNE_GRAINE=<seed> mirune_extension_tests
// --gtest_filter='Stress.*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extension/banc_de_l_extension_test.h"
#include "platform/base/verrou.h"
#include "protocol/pastille.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::BancDeLExtension;
using test::RequeteRecue;
using Horloge = std::chrono::steady_clock;

constexpr auto dureeDuChaos = 2500ms;
constexpr auto attenteGenereuse = std::chrono::seconds(30);
constexpr int fenetresDuFinder = 3;  // threads making the Finder's calls
constexpr int dossiersStables = 3;   // never closed by the Finder
constexpr int dossiersVolatils = 5;  // closed now and then
constexpr int fichiersParDossier = 36;
constexpr int fichiersALaRacine = 16;

// Words the application may answer. Besides the five kinds: no badge, and a word that
// names no kind, which the extension shows as no badge.
const std::vector<std::string> motsDeBadge = {"a-jour", "en-cours", "en-attente", "a-vous",
                                              "arretee"};
const std::vector<std::string> tousLesMots = {"a-jour",  "en-cours", "en-attente", "a-vous",
                                              "arretee", "",         "inconnu"};

// What the Finder should show for an answered word.
std::string affichee(const std::string& mot) { return pastilleDe(mot) ? mot : std::string(); }

std::uint64_t graineDuTest() {
  if (const char* texte = std::getenv("MIRUNE_GRAINE")) return std::strtoull(texte, nullptr, 10);
  return (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

// The items of the test: the synced root holds files and sub-folders, each with files. The
// sub-folders are items of the root too. Items of a volatile folder only ever get a badge
// kind as their truth: an item forgotten with its folder keeps the badge the Finder shows
// (nothing clears it) and starts again as "no badge placed" when it is requested again, so
// an answer of no badge would leave that old badge in place, as designed.
struct Arbre {
  explicit Arbre(const std::string& racine) {
    for (int d = 0; d < dossiersStables + dossiersVolatils; ++d) {
      const std::string dossier = racine + "/d" + std::to_string(d);
      const bool volatil = d >= dossiersStables;
      dossiers.push_back(dossier);
      if (volatil) volatils.push_back(dossier);
      aLaRacine.push_back(dossier);
      for (int f = 0; f < fichiersParDossier; ++f) {
        const std::string fichier = dossier + "/f" + std::to_string(f);
        contenu[dossier].push_back(fichier);
        if (volatil) seulementDesBadges.insert(fichier);
      }
    }
    for (int f = 0; f < fichiersALaRacine; ++f)
      aLaRacine.push_back(racine + "/r" + std::to_string(f));
    tous = aLaRacine;
    for (const auto& [dossier, fichiers] : contenu)
      tous.insert(tous.end(), fichiers.begin(), fichiers.end());
  }

  std::vector<std::string> dossiers;
  std::vector<std::string> volatils;
  std::vector<std::string> aLaRacine;  // the root's files and sub-folders
  std::map<std::string, std::vector<std::string>> contenu;
  std::set<std::string> seulementDesBadges;
  std::vector<std::string> tous;
};

// The fake application's truth (the badge word of each item and the generation) and how it
// answers: at once, late, never, or with a list of the wrong length. Its answerer runs on
// the fake's thread; the chaos and the test drive the rest from theirs.
class Verite {
 public:
  // Percentages of "pastilles" requests left unanswered, held back to be answered late,
  // or answered with one word too many; and of "etat" requests left unanswered.
  struct Conduite {
    int perdues = 0;
    int retardees = 0;
    int deTravers = 0;
    int etatsPerdus = 0;
  };

  Verite(std::uint64_t graine, std::string racine) : hasard_(graine), racine_(std::move(racine)) {}

  std::optional<std::string> repondre(const RequeteRecue& requete) {
    VerrouTenu tenu(verrou_);
    if (requete.q == "etat") {
      if (tirer(100) < conduite_.etatsPerdus) return std::nullopt;
      derniereConnexionRelue_ = std::max(derniereConnexionRelue_, requete.connexion);
      etatRepondu_.reveillerTous();
      return "{\"pret\":true,\"gen\":" + std::to_string(generation_) + ",\"racines\":[\"" +
             racine_ + "\"]}";
    }
    if (requete.q != "pastilles" || !requete.chemins) return "{\"recu\":true}";
    const int tirage = tirer(100);
    if (tirage < conduite_.perdues) return std::nullopt;
    std::vector<std::string> mots;
    for (const auto& chemin : *requete.chemins) {
      const auto trouve = mots_.find(chemin);
      mots.push_back(trouve == mots_.end() ? "a-jour" : trouve->second);
    }
    if (tirage < conduite_.perdues + conduite_.deTravers) mots.push_back("a-jour");
    std::string corps = "{\"pastilles\":" + test::tableauJson(mots) + "}";
    if (tirage >= 100 - conduite_.retardees) {
      // Made now, written later: by then the truth may have moved on.
      retenues_.emplace_back(requete.id, std::move(corps));
      return std::nullopt;
    }
    if (noter_) {
      demandes_.insert(requete.chemins->begin(), requete.chemins->end());
      demandeNotee_.reveillerTous();
    }
    return corps;
  }

  // Sets one item's word without a new generation (for an item nobody has asked yet).
  void poser(const std::string& chemin, std::string mot) {
    VerrouTenu tenu(verrou_);
    mots_[chemin] = std::move(mot);
  }

  // Changes these items' words and moves to a new generation, which it gives. With
  // `noter`, every path asked from now on is noted (see attendreDemandes).
  std::uint64_t changer(const std::map<std::string, std::string>& changements, bool noter = false) {
    VerrouTenu tenu(verrou_);
    for (const auto& [chemin, mot] : changements) mots_[chemin] = mot;
    noter_ = noter;
    demandes_.clear();
    return ++generation_;
  }
  std::uint64_t generation() const {
    VerrouTenu tenu(verrou_);
    return generation_;
  }
  std::string motDe(const std::string& chemin) const {
    VerrouTenu tenu(verrou_);
    const auto trouve = mots_.find(chemin);
    return trouve == mots_.end() ? "a-jour" : trouve->second;
  }
  void conduire(Conduite conduite) {
    VerrouTenu tenu(verrou_);
    conduite_ = conduite;
  }
  // The answers held back, with their request's number.
  std::vector<std::pair<std::uint64_t, std::string>> prendreLesRetenues() {
    VerrouTenu tenu(verrou_);
    return std::exchange(retenues_, {});
  }

  // Until an "etat" request that came on connection `connexion` or a later one is answered.
  bool attendreEtat(std::size_t connexion, Horloge::duration attente) {
    const auto echeance = Horloge::now() + attente;
    VerrouTenu tenu(verrou_);
    while (derniereConnexionRelue_ < connexion) {
      if (!etatRepondu_.attendreJusqua(verrou_, echeance) && Horloge::now() >= echeance) {
        return derniereConnexionRelue_ >= connexion;
      }
    }
    return true;
  }
  // Until every one of these paths was asked, and answered, since changer(..., true).
  bool attendreDemandes(const std::set<std::string>& chemins, Horloge::duration attente) {
    const auto echeance = Horloge::now() + attente;
    VerrouTenu tenu(verrou_);
    while (!std::includes(demandes_.begin(), demandes_.end(), chemins.begin(), chemins.end())) {
      if (!demandeNotee_.attendreJusqua(verrou_, echeance) && Horloge::now() >= echeance) {
        return std::includes(demandes_.begin(), demandes_.end(), chemins.begin(), chemins.end());
      }
    }
    return true;
  }

 private:
  int tirer(int n) REQUIRES(verrou_) {
    return std::uniform_int_distribution<int>(0, n - 1)(hasard_);
  }

  mutable Verrou verrou_;
  Condition etatRepondu_;
  Condition demandeNotee_;
  std::mt19937_64 hasard_ GUARDED_BY(verrou_);
  const std::string racine_;
  std::map<std::string, std::string> mots_ GUARDED_BY(verrou_);
  std::uint64_t generation_ GUARDED_BY(verrou_) = 1;
  Conduite conduite_ GUARDED_BY(verrou_);
  std::vector<std::pair<std::uint64_t, std::string>> retenues_ GUARDED_BY(verrou_);
  std::size_t derniereConnexionRelue_ GUARDED_BY(verrou_) = 0;
  bool noter_ GUARDED_BY(verrou_) = false;
  std::set<std::string> demandes_ GUARDED_BY(verrou_);
};

template <typename T>
const T& auHasard(std::mt19937_64& hasard, const std::vector<T>& valeurs) {
  return valeurs[std::uniform_int_distribution<std::size_t>(0, valeurs.size() - 1)(hasard)];
}

int tirer(std::mt19937_64& hasard, int n) {
  return std::uniform_int_distribution<int>(0, n - 1)(hasard);
}

std::string motAuHasard(std::mt19937_64& hasard, const Arbre& arbre, const std::string& chemin) {
  return auHasard(hasard, arbre.seulementDesBadges.count(chemin) ? motsDeBadge : tousLesMots);
}

// The chaos on the Finder's side: bursts of badge requests, folders closed and opened. The
// short pauses only pace the calls; nothing waits on them.
void chaosDuFinder(FinderSync& extension, const Arbre& arbre, std::uint64_t graine,
                   Horloge::time_point fin) {
  std::mt19937_64 hasard(graine);
  while (Horloge::now() < fin) {
    const int tirage = tirer(hasard, 100);
    if (tirage < 80) {
      for (int n = tirer(hasard, 40); n >= 0; --n)
        extension.requestBadgeIdentifier(auHasard(hasard, arbre.tous));
    } else if (tirage < 90) {
      extension.endObservingDirectory(auHasard(hasard, arbre.volatils));
    } else {
      extension.beginObservingDirectory(auHasard(hasard, arbre.dossiers));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(tirer(hasard, 2000)));
  }
}

// The chaos on the application's side, from the one thread that may make it quit and
// listen again.
void chaosDeLApplication(BancDeLExtension& banc, Verite& verite, const Arbre& arbre,
                         std::uint64_t graine, Horloge::time_point fin) {
  std::mt19937_64 hasard(graine);
  bool ecoute = true;
  while (Horloge::now() < fin) {
    // Per mille. A connection lasts a few gathering windows on average, so that answers
    // are applied between the losses.
    const int tirage = tirer(hasard, 1000);
    if (!ecoute) {
      if (tirage < 300) ecoute = banc.application->ecouter();
    } else if (tirage < 400) {
      std::map<std::string, std::string> changements;
      for (int n = tirer(hasard, 20); n >= 0; --n) {
        const auto& chemin = auHasard(hasard, arbre.tous);
        changements[chemin] = motAuHasard(hasard, arbre, chemin);
      }
      banc.application->pousser(verite.changer(changements), {banc.racine}, true);
    } else if (tirage < 470) {
      banc.application->pousser(verite.generation(), {banc.racine}, true);
    } else if (tirage < 570) {
      Verite::Conduite conduite;
      if (tirer(hasard, 2) == 0) {
        conduite = {tirer(hasard, 20), tirer(hasard, 20), tirer(hasard, 10), tirer(hasard, 20)};
      }
      verite.conduire(conduite);
    } else if (tirage < 720) {
      for (const auto& [id, corps] : verite.prendreLesRetenues()) {
        banc.application->repondre(id, corps);
      }
    } else if (tirage < 730) {
      banc.application->couper();
    } else if (tirage < 735) {
      // The held answers arrive just as the connection ends: the extension may still be
      // applying them when it learns of the end, on another thread.
      for (const auto& [id, corps] : verite.prendreLesRetenues()) {
        banc.application->repondre(id, corps);
      }
      banc.application->couper();
    } else if (tirage < 741) {
      banc.application->quitter();
      ecoute = false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + tirer(hasard, 8000)));
  }
  if (!ecoute) banc.application->ecouter();
}

TEST(Stress, LesPastillesRejoignentLaVeriteQuandToutSeCalme) {
  const std::uint64_t graine = graineDuTest();
  SCOPED_TRACE(testing::Message() << "graine " << graine << " (MIRUNE_GRAINE=" << graine
                                  << " pour rejouer)");
  BancDeLExtension banc(BancDeLExtension::Temps::reel);
  banc.retoucher([](FinderSync::Coeur::Retouches& retouches) {
    retouches.lien = [duBanc = retouches.lien](Lien::Reglages& reglages) {
      duBanc(reglages);
      // answers left unanswered time out within the chaos
      reglages.delaiReponse = std::chrono::milliseconds(1500);
    };
  });
  const Arbre arbre(banc.racine);
  // Shared with the answerer, which the fake application may still call while the bench
  // goes away.
  const auto verite = std::make_shared<Verite>(graine, banc.racine);
  {
    std::mt19937_64 hasard(graine ^ 0x5eed);
    std::map<std::string, std::string> depart;
    for (const auto& chemin : arbre.tous) depart[chemin] = motAuHasard(hasard, arbre, chemin);
    verite->changer(depart);
  }
  banc.application->repondreAutomatiquement(
      [verite](const RequeteRecue& r) { return verite->repondre(r); });
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());

  // The chaos.
  const auto fin = Horloge::now() + dureeDuChaos;
  std::vector<std::thread> fils;
  for (int i = 0; i < fenetresDuFinder; ++i) {
    fils.emplace_back(chaosDuFinder, std::ref(*banc.extension), std::cref(arbre),
                      graine + 1 + static_cast<std::uint64_t>(i), fin);
  }
  fils.emplace_back(chaosDeLApplication, std::ref(banc), std::ref(*verite), std::cref(arbre),
                    graine + 100, fin);
  for (auto& fil : fils) fil.join();

  // It settles: the application answers everything at once from now on and starts afresh,
  // and the link finds it again.
  verite->conduire({});
  verite->prendreLesRetenues();  // their connections are gone
  const std::size_t avant = banc.application->connexions();
  banc.application->quitter();
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(verite->attendreEtat(avant + 1, attenteGenereuse));

  // The Finder closes some volatile folders for good and shows everything else once more.
  std::mt19937_64 hasard(graine ^ 0xf1a1);
  std::set<std::string> fermes, suivis;
  for (const auto& dossier : arbre.volatils) {
    if (tirer(hasard, 2) == 0) fermes.insert(dossier);
  }
  if (fermes.empty()) fermes.insert(arbre.volatils.front());
  if (fermes.size() == arbre.volatils.size()) fermes.erase(arbre.volatils.back());
  std::vector<std::string> oublies;
  for (const auto& dossier : fermes) {
    banc.extension->endObservingDirectory(dossier);
    oublies.insert(oublies.end(), arbre.contenu.at(dossier).begin(),
                   arbre.contenu.at(dossier).end());
  }
  for (const auto& chemin : arbre.aLaRacine) suivis.insert(chemin);
  for (const auto& dossier : arbre.dossiers) {
    if (fermes.count(dossier)) continue;
    banc.extension->beginObservingDirectory(dossier);
    suivis.insert(arbre.contenu.at(dossier).begin(), arbre.contenu.at(dossier).end());
  }
  for (const auto& chemin : suivis) banc.extension->requestBadgeIdentifier(chemin);

  // A new item whose badge comes after the answers to everything asked before it: from
  // then on, nothing may name the forgotten items.
  const auto sentinelle = [&](const std::string& nom,
                              const std::string& mot) -> std::optional<Appel> {
    const std::string chemin = banc.chemin(nom);
    verite->poser(chemin, mot);
    suivis.insert(chemin);
    banc.extension->requestBadgeIdentifier(chemin);
    return banc.env.controleur->attendre(
        [&](const Appel& a) {
          return a.genre == Appel::Genre::setBadgeIdentifier && a.url == chemin &&
                 a.identifiant == mot;
        },
        attenteGenereuse);
  };
  const auto premiere = sentinelle("~sentinelle-1", "en-attente");
  ASSERT_TRUE(premiere);
  std::map<std::string, std::optional<std::string>> figees;
  for (const auto& chemin : oublies) figees[chemin] = banc.env.controleur->pastilleDe(chemin);

  // The last truth and its generation: every tracked item is asked again and answered with
  // it. A second new item then marks that every one of those answers was applied. The
  // forgotten items change too, to a badge they do not show: were they still tracked, the
  // Finder would be told.
  std::map<std::string, std::string> derniere;
  for (const auto& chemin : suivis) {
    if (tirer(hasard, 3) == 0) derniere[chemin] = motAuHasard(hasard, arbre, chemin);
  }
  for (const auto& [chemin, pastille] : figees) {
    do {
      derniere[chemin] = auHasard(hasard, motsDeBadge);
    } while (derniere[chemin] == pastille);
  }
  const std::uint64_t generation = verite->changer(derniere, true);
  ASSERT_TRUE(banc.application->pousser(generation, {banc.racine}, true));
  ASSERT_TRUE(verite->attendreDemandes(suivis, attenteGenereuse));
  ASSERT_TRUE(sentinelle("~sentinelle-2", "a-vous"));

  std::size_t ecarts = 0;
  std::string detail;
  for (const auto& chemin : suivis) {
    const std::string montree = banc.env.controleur->pastilleDe(chemin).value_or("");
    const std::string attendue = affichee(verite->motDe(chemin));
    if (montree == attendue) continue;
    if (++ecarts <= 10) {
      detail += "\n  " + chemin + " : " + (montree.empty() ? "aucune" : montree) + " au lieu de " +
                (attendue.empty() ? "aucune" : attendue);
    }
  }
  EXPECT_EQ(ecarts, 0u) << "articles suivis dont la pastille n'est pas la vérité :" << detail;
  std::size_t touches = 0;
  detail.clear();
  for (const auto& appel : banc.env.controleur->appels(premiere->numero)) {
    if (appel.genre != Appel::Genre::setBadgeIdentifier || !figees.count(appel.url)) continue;
    if (++touches <= 10) detail += "\n  " + appel.url + " : « " + appel.identifiant + " »";
  }
  for (const auto& [chemin, pastille] : figees) {
    if (banc.env.controleur->pastilleDe(chemin) == pastille) continue;
    if (++touches <= 10) detail += "\n  " + chemin + " a changé";
  }
  EXPECT_EQ(touches, 0u) << "pastilles posées sur des articles oubliés :" << detail;
}

// A Finder controller that passes every call on to the recording one, except one badge
// setting that it holds, on the thread that makes it, until the test lets it go. Any
// thread.
class ControleurQuiRetient final : public FIFinderSyncController {
 public:
  ControleurQuiRetient(std::shared_ptr<ControleurEnregistreur> suivant, std::string url,
                       std::string identifiant)
      : suivant_(std::move(suivant)), url_(std::move(url)), identifiant_(std::move(identifiant)) {}
  ~ControleurQuiRetient() override { relacher(); }

  std::set<std::string> directoryURLs() override { return suivant_->directoryURLs(); }
  void setDirectoryURLs(std::set<std::string> urls) override {
    suivant_->setDirectoryURLs(std::move(urls));
  }
  void setBadgeImage(const NSImage& image, std::string label, std::string identifiant) override {
    suivant_->setBadgeImage(image, std::move(label), std::move(identifiant));
  }
  void setBadgeIdentifier(std::string identifiant, std::string url) override {
    {
      VerrouTenu tenu(verrou_);
      if (!retenu_ && url == url_ && identifiant == identifiant_) {
        retenu_ = true;
        changement_.reveillerTous();
        while (!relache_) changement_.attendre(verrou_);
      }
    }
    suivant_->setBadgeIdentifier(std::move(identifiant), std::move(url));
  }
  std::optional<std::vector<std::string>> selectedItemURLs() override {
    return suivant_->selectedItemURLs();
  }
  std::optional<std::string> targetedURL() override { return suivant_->targetedURL(); }

  bool attendreLaRetenue(Horloge::duration attente) {
    const auto echeance = Horloge::now() + attente;
    VerrouTenu tenu(verrou_);
    while (!retenu_) {
      if (!changement_.attendreJusqua(verrou_, echeance) && Horloge::now() >= echeance) break;
    }
    return retenu_;
  }
  void relacher() {
    VerrouTenu tenu(verrou_);
    relache_ = true;
    changement_.reveillerTous();
  }

 private:
  const std::shared_ptr<ControleurEnregistreur> suivant_;
  const std::string url_;
  const std::string identifiant_;
  Verrou verrou_;
  Condition changement_;
  bool retenu_ GUARDED_BY(verrou_) = false;
  bool relache_ GUARDED_BY(verrou_) = false;
};

// The answer to a batch is being applied on the reader thread (the store has recorded the
// badge, the Finder is not told yet) when the connection ends through a failed write on
// the send queue: the end clears the badge in the store and in the Finder, and only then
// does the Finder hear of the answer. The Finder shows a badge that the store believes
// cleared; after the link is back, an answer of no badge changes nothing in the store, so
// nothing tells the Finder, and the stale badge stays.
TEST(Stress, UneReponseAppliqueePendantUneCoupureNeLaissePasDePastillePerimee) {
  BancDeLExtension banc(BancDeLExtension::Temps::reel);
  const std::string x = banc.chemin("x"), y = banc.chemin("y"), z = banc.chemin("z");
  auto controleur =
      std::make_shared<ControleurQuiRetient>(banc.env.controleur, x, std::string("en-cours"));
  const ObjetDuProcessus<FIFinderSyncController>::Remplacement enPlace(controleurDuProcessus(),
                                                                       controleur);
  struct Relache {  // however the test ends, the reader thread is not left waiting
    ~Relache() { controleur->relacher(); }
    std::shared_ptr<ControleurQuiRetient> controleur;
  } relache{controleur};
  banc.poserPastille(x, "en-cours");
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreRequete("etat"));

  // The reader thread stops inside the Finder call for x's answer.
  banc.extension->requestBadgeIdentifier(x);
  ASSERT_TRUE(controleur->attendreLaRetenue(BancDeLExtension::attente));

  // The application quits; the reader cannot see it, but the next send fails to write. A
  // link that ends the connection there, on the send queue, has x cleared in the store and
  // in the Finder before the held call goes through. One that leaves the end to the reader
  // thread clears nothing until the call is let go, so this wait then runs to its bound,
  // kept short: a slow machine that overruns it only lets the held call go first, and the
  // check below holds either way.
  banc.application->quitter();
  banc.extension->requestBadgeIdentifier(y);
  banc.env.controleur->attendre(
      [&](const Appel& a) {
        return a.genre == Appel::Genre::setBadgeIdentifier && a.url == x && a.identifiant.empty();
      },
      std::chrono::seconds(1));
  controleur->relacher();
  ASSERT_TRUE(banc.attendrePhrase(BancDeLExtension::coupe));

  // The application comes back with no badge for x; z, asked last, marks that every
  // answer before its own was applied.
  banc.poserPastille(x, "");
  banc.poserPastille(z, "a-vous");
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.attendreRequete("etat"));
  for (auto requete = banc.attendreRequete("pastilles");;
       requete = banc.attendreRequete("pastilles")) {
    ASSERT_TRUE(requete && requete->chemins);
    if (std::count(requete->chemins->begin(), requete->chemins->end(), x)) break;
  }
  banc.extension->requestBadgeIdentifier(z);
  ASSERT_TRUE(banc.attendrePastilles({{z, "a-vous"}}));

  EXPECT_EQ(banc.env.controleur->pastilleDe(x), std::nullopt);
}

}  // namespace
}  // namespace mirune

namespace mirune {
namespace {

// New roots read just before an answer, their application deferred on the send queue
// (pushes are applied ten times a second at most): the answer is recorded in the store
// under the old roots, the new roots then clear the item in the store and in the Finder,
// and only then does the Finder hear of the answer. It then shows a badge on an item
// outside the roots that the store believes cleared, and nothing will ever ask it again.
TEST(Stress, UneReponseAppliqueePendantUnChangementDeRacinesNeLaissePasDePastillePerimee) {
  BancDeLExtension banc;
  const std::string x = banc.chemin("x");
  const std::string autre = banc.env.dossier.sous("Autre");
  auto controleur =
      std::make_shared<ControleurQuiRetient>(banc.env.controleur, x, std::string("en-attente"));
  const ObjetDuProcessus<FIFinderSyncController>::Remplacement enPlace(controleurDuProcessus(),
                                                                       controleur);
  struct Relache {
    ~Relache() { controleur->relacher(); }
    std::shared_ptr<ControleurQuiRetient> controleur;
  } relache{controleur};
  ASSERT_TRUE(banc.application->ecouter());
  ASSERT_TRUE(banc.construire());
  ASSERT_TRUE(banc.attendreJalon(test::Jalon::etat));
  banc.nePasRepondreAuxPastilles(true);
  banc.extension->requestBadgeIdentifier(x);
  ASSERT_TRUE(banc.passerLaFenetre());
  const auto requete = banc.attendreRequete("pastilles");
  ASSERT_TRUE(requete);

  // A push applied now; the next one, with roots without x, waits for its tenth of a second.
  ASSERT_TRUE(banc.application->pousser(2, {banc.racine}, true));
  ASSERT_TRUE(banc.attendreJalon(test::Jalon::poussee));
  banc.poserEtat({autre}, 3);
  ASSERT_TRUE(banc.application->pousser(3, {autre}, true));
  ASSERT_TRUE(banc.application->repondre(requete->id, R"({"pastilles":["en-attente"]})"));
  ASSERT_TRUE(controleur->attendreLaRetenue(BancDeLExtension::attente));

  // The new roots are applied while the answer's Finder call is held.
  // They wait for the answer's call to go through; the wait is kept short, as a slow
  // machine that overruns it only lets the held call go first.
  banc.horloge->avancer(FinderSync::Coeur::fenetreDEnvoi, std::chrono::seconds(1));
  controleur->relacher();
  ASSERT_TRUE(banc.attendreJalon(test::Jalon::pastilles));
  ASSERT_TRUE(banc.horloge->calmer());
  EXPECT_EQ(banc.env.controleur->pastilleDe(x).value_or(""), "");
}

}  // namespace
}  // namespace mirune
