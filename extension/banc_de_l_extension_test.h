// BancDeLExtension: a FinderSync built as the host builds it, in a test environment (see
// environnement_de_test.h), with a link whose delays are short and whose peers are
// accepted by the test code-signing service, facing a scripted fake application that
// listens in the group container. The fake answers "etat" with the roots and generation
// the test sets, and "pastilles" with each path's badge from a table (by default "a-jour").
//
// Owned by one test thread; the fake answers on its own thread.
#pragma once

#include <chrono>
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

class BancDeLExtension {
 public:
  static constexpr auto attente = std::chrono::seconds(10);
  static constexpr const char* relie =
      "relié à l'application : les pastilles et le clic droit passent par elle";
  static constexpr const char* coupe =
      "lien avec l'application coupé : les pastilles s'effacent jusqu'au retour";

  BancDeLExtension() : signature(std::make_shared<SignatureFactice>()), service(signature) {
    racine = env.dossier.sous("Partage");
    env.configurer();
    env.ecrireRacines({racine});
    poserEtat({racine}, 1);
    application = std::make_unique<ApplicationFactice>(env.conteneur());
    application->repondreAutomatiquement(
        [this](const RequeteRecue& requete) { return repondre(requete); });
  }

  ~BancDeLExtension() {
    extension.reset();
    application.reset();
  }

  void construire() { extension = std::make_unique<FinderSync>(); }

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
  // Short delays for the link; a test may put its own in force over them.
  const RetouchesEnPlace retouches{
      FinderSync::Coeur::retouches(),
      std::make_shared<const FinderSync::Coeur::Retouches>(
          FinderSync::Coeur::Retouches{.lien = [](Lien::Reglages& reglages) {
            reglages.cadence = std::chrono::milliseconds(50);
            reglages.apresRefus = std::chrono::milliseconds(50);
          }})};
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
};

}  // namespace mirune::test
