// BancDeLExtension: a FinderSync built as the host builds it, in a test environment (see
// environnement_de_test.h), with a link whose peers are accepted by the test code-signing
// service, facing a scripted fake application that listens in the group container. The
// fake answers "etat" with the roots and generation the test sets, and "pastilles" with
// each path's badge from a table (by default "a-jour").
//
// Time is a clock the test moves (testsupport/horloge_factice.h), with the production
// delays: the gathering window, the link's attempts, answer time-outs and retries pass
// when the test says so, never by themselves. What the link's reader thread delivers (the
// state answer, a push, a badge answer, the end of a connection) is outside what the clock
// waits for: the test waits for the core's checkpoint of that event (attendreJalon) before
// it moves the clock. A bench on real time (Temps::reel) keeps short link delays instead,
// for the tests whose point is what real threads and real time do.
//
// Owned by one test thread; the fake answers on its own thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/coeur.h"
#include "extension/environnement_de_test.h"
#include "extension/finder_sync.h"
#include "platform/base/verrou.h"
#include "testsupport/application_factice.h"
#include "testsupport/horloge_factice.h"
#include "testsupport/signature_factice.h"

namespace mirune::test {

inline std::string tableauJson(const std::vector<std::string>& textes) {
  std::string json = "[";
  for (const auto& texte : textes) {
    if (json.size() > 1) json += ',';
    json += '"';
    json += texte;
    json += '"';
  }
  return json += ']';
}

using RetouchesEnPlace = ObjetDuProcessus<const FinderSync::Coeur::Retouches>::Remplacement;
using Jalon = FinderSync::Coeur::Jalon;

// Records the checkpoints the core passes; any thread notes, the test thread waits.
class Jalons {
 public:
  void noter(Jalon jalon) {
    VerrouTenu tenu(verrou_);
    ++nombres_[jalon];
    condition_.reveillerTous();
  }
  std::size_t nombre(Jalon jalon) {
    VerrouTenu tenu(verrou_);
    return nombres_[jalon];
  }
  // Until `jalon` has been passed `fois` times in all, for at most `attente`.
  bool attendre(Jalon jalon, std::size_t fois, std::chrono::steady_clock::duration attente) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    VerrouTenu tenu(verrou_);
    while (nombres_[jalon] < fois) {
      if (!condition_.attendreJusqua(verrou_, echeance) && nombres_[jalon] < fois) return false;
    }
    return true;
  }

 private:
  Verrou verrou_;
  Condition condition_;
  std::map<Jalon, std::size_t> nombres_ GUARDED_BY(verrou_);
};

class BancDeLExtension {
 public:
  enum class Temps { factice, reel };
  static constexpr auto attente = std::chrono::seconds(10);
  static constexpr const char* relie =
      "relié à l'application : les pastilles et le clic droit passent par elle";
  static constexpr const char* coupe =
      "lien avec l'application coupé : les pastilles s'effacent jusqu'au retour";

  explicit BancDeLExtension(Temps temps = Temps::factice)
      : signature(std::make_shared<SignatureFactice>()),
        service(signature),
        reel_(temps == Temps::reel),
        retouches_(FinderSync::Coeur::retouches(),
                   std::make_shared<const FinderSync::Coeur::Retouches>(retouchesDuBanc())) {
    racine = env.dossier.sous("Partage");
    env.configurer();
    env.ecrireRacines({racine});
    poserEtat({racine}, 1);
    application = std::make_unique<ApplicationFactice>(env.conteneur());
    application->repondreAutomatiquement(repondeurDuBanc());
  }

  ~BancDeLExtension() {
    extension.reset();
    application.reset();
  }

  // The link's settings on the test's clock: the production ones.
  static Lien::Reglages reglages() { return Lien::Reglages("", ""); }

  // Puts a test's own retouches in force over the bench's, for the bench's life: `changer`
  // is given the bench's. Before construire().
  void retoucher(const std::function<void(FinderSync::Coeur::Retouches&)>& changer) {
    auto retouches = retouchesDuBanc();
    changer(retouches);
    retouchesDuTest_.emplace(FinderSync::Coeur::retouches(),
                             std::make_shared<const FinderSync::Coeur::Retouches>(retouches));
  }

  // Builds the extension. On the test's clock, its first connection attempt has then been
  // made: it reached the application if it listens, and the next one waits `cadence`.
  // False when the extension's queues did not settle.
  bool construire() {
    extension = std::make_unique<FinderSync>();
    return reel_ || horloge->calmer();
  }

  // Moves the test's clock; what comes due on the extension's and the link's queues has
  // run when it returns.
  bool avancer(SourceDuTemps::Duree duree) { return horloge->avancer(duree); }

  // Waits until the core has passed `jalon` once more than the last time this was asked.
  bool attendreJalon(Jalon jalon) { return jalons->attendre(jalon, ++attendus_[jalon], attente); }

  // The next connection attempt comes (the application listening), and its state answer
  // has been handled: the badges may be asked from then on. Any earlier connection has
  // ended, and the windows of badges asked meanwhile have passed (passerLaFenetre): one
  // still open would end while the clock moves here, possibly between the connection and
  // its state answer, and send its items twice.
  bool connecter() {
    for (const Jalon jalon : {Jalon::connexion, Jalon::etat}) {
      attendus_[jalon] = jalons->nombre(jalon);
    }
    return avancer(reglages().cadence) && attendreJalon(Jalon::connexion) &&
           attendreJalon(Jalon::etat);
  }

  // The gathering window opened by the badge requests made so far (or by the handling of an
  // event) passes: what it gathered is sent.
  bool passerLaFenetre() { return horloge->calmer() && avancer(FinderSync::Coeur::fenetreDEnvoi); }

  // What the fake application holds as its truth.
  void poserEtat(std::vector<std::string> racines, std::uint64_t generation) {
    VerrouTenu tenu(verrou_);
    racinesDeLApplication_ = std::move(racines);
    generation_ = generation;
  }
  void poserPastille(const std::string& chemin, std::string identifiant) {
    VerrouTenu tenu(verrou_);
    pastilles_[chemin] = std::move(identifiant);
  }
  // The badge of the paths that have none of their own in the table.
  void poserPastilleParDefaut(std::string identifiant) {
    VerrouTenu tenu(verrou_);
    parDefaut_ = std::move(identifiant);
  }
  // While set, "pastilles" answers carry this many more words than asked.
  void repondreDeTravers(bool deTravers) {
    VerrouTenu tenu(verrou_);
    deTravers_ = deTravers;
  }
  void nePasRepondreAuxPastilles(bool silence) {
    VerrouTenu tenu(verrou_);
    silence_ = silence;
  }

  std::string chemin(const std::string& nom) const { return racine + "/" + nom; }

  // The fake application's usual answers (the roots, generation and badges set above), to
  // put back after a test has given it answers of its own.
  ApplicationFactice::Repondeur repondeurDuBanc() {
    return [this](const RequeteRecue& requete) { return repondre(requete); };
  }

  // The next request of that word, skipping the others.
  std::optional<RequeteRecue> attendreRequete(const std::string& mot) {
    while (auto requete = application->attendreRequete(attente)) {
      if (requete->q == mot) return requete;
    }
    return std::nullopt;
  }

  bool attendrePhrase(const std::string& texte) {
    return env.journal->attendre([&](const Entree& e) { return e.phrase == texte; });
  }

  // Waits until the Finder shows exactly these badges on these items.
  bool attendrePastilles(const std::map<std::string, std::string>& attendues) {
    const auto limite = std::chrono::steady_clock::now() + attente;
    std::uint64_t vu = 0;
    while (std::chrono::steady_clock::now() < limite) {
      bool toutes = true;
      for (const auto& [url, identifiant] : attendues) {
        if (env.controleur->pastilleDe(url).value_or("") != identifiant) toutes = false;
      }
      if (toutes) return true;
      const auto appel = env.controleur->attendre(
          [](const Appel& a) { return a.genre == Appel::Genre::setBadgeIdentifier; },
          std::chrono::milliseconds(200), vu);
      if (appel) vu = appel->numero;
    }
    return false;
  }

  EnvironnementDeTest env;
  std::shared_ptr<SignatureFactice> signature;
  ServiceInstalle service;
  const std::shared_ptr<HorlogeFactice> horloge = std::make_shared<HorlogeFactice>();
  const std::shared_ptr<Jalons> jalons = std::make_shared<Jalons>();
  std::string racine;
  std::unique_ptr<ApplicationFactice> application;
  std::unique_ptr<FinderSync> extension;

 private:
  std::optional<std::string> repondre(const RequeteRecue& requete) {
    VerrouTenu tenu(verrou_);
    if (requete.q == "etat") {
      return "{\"pret\":true,\"gen\":" + std::to_string(generation_) +
             ",\"racines\":" + tableauJson(racinesDeLApplication_) + "}";
    }
    if (requete.q == "pastilles" && requete.chemins) {
      if (silence_) return std::nullopt;
      std::vector<std::string> mots;
      for (const auto& c : *requete.chemins) {
        const auto trouve = pastilles_.find(c);
        mots.push_back(trouve == pastilles_.end() ? parDefaut_ : trouve->second);
      }
      if (deTravers_) mots.push_back("a-jour");
      return "{\"pastilles\":" + tableauJson(mots) + "}";
    }
    return "{\"recu\":true}";
  }

  Verrou verrou_;
  std::vector<std::string> racinesDeLApplication_ GUARDED_BY(verrou_);
  std::uint64_t generation_ GUARDED_BY(verrou_) = 1;
  std::map<std::string, std::string> pastilles_ GUARDED_BY(verrou_);
  std::string parDefaut_ GUARDED_BY(verrou_) = "a-jour";
  bool deTravers_ GUARDED_BY(verrou_) = false;
  bool silence_ GUARDED_BY(verrou_) = false;

  // On the test's clock, with the production delays; on real time, short ones for the link.
  FinderSync::Coeur::Retouches retouchesDuBanc() const {
    FinderSync::Coeur::Retouches retouches;
    retouches.jalons = [jalons = jalons](Jalon jalon) { jalons->noter(jalon); };
    if (reel_) {
      retouches.lien = [](Lien::Reglages& reglages) {
        reglages.cadence = std::chrono::milliseconds(50);
        reglages.apresRefus = std::chrono::milliseconds(50);
      };
    } else {
      retouches.horloge = horloge;
    }
    return retouches;
  }

  const bool reel_;
  const RetouchesEnPlace retouches_;
  std::optional<RetouchesEnPlace> retouchesDuTest_;  // over the bench's
  std::map<Jalon, std::size_t> attendus_;            // checkpoints waited for so far, by kind
};

}  // namespace mirune::test
