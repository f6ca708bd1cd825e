// Test bench of the link: a recorder of the link's callbacks (Temoin) and a fixture that
// gives each test its own folder, a fake application in it, a test code-signing service,
// and a clock that the test moves (the link's delays are the production ones; only the
// write's deadline, which the kernel counts, is short). Test-only; header-only so that it
// stays out of the library.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "link/lien.h"
#include "platform/base/fil.h"
#include "platform/base/verrou.h"
#include "testsupport/application_factice.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/horloge_factice.h"
#include "testsupport/signature_factice.h"

namespace mirune {

inline void PrintTo(const EtatDuLien& etat, std::ostream* flux) { *flux << etat.phrase(); }

namespace test {

using namespace std::chrono_literals;

// One callback of the link, as it was seen.
struct Evenement {
  std::string texte;  // "etat <phrase>", "connexion 1", "poussee 7 /a,/b 1", "sansReponse etat 0"
  std::string etiquette;  // the label of the thread it came on ("" when unnamed)
  std::string nomNoyau;   // the thread's name as the kernel has it
};

// Records the link's four callbacks in order, with the thread each came on. Shared with the
// link's callbacks, which hold it strongly: it never holds a link.
class Temoin {
 public:
  static constexpr std::chrono::seconds attenteParDefaut{10};

  // The link's four callbacks, each recording in `moi`.
  static Lien::Rappels rappels(const std::shared_ptr<Temoin>& moi) {
    Lien::Rappels r;
    r.surConnexion = [moi](bool connecte) { moi->noter(connecte ? "connexion 1" : "connexion 0"); };
    r.surPoussee = [moi](std::uint64_t gen, std::vector<std::string> racines, bool pret) {
      std::string texte = "poussee " + std::to_string(gen) + " ";
      for (std::size_t i = 0; i < racines.size(); ++i) texte += (i > 0 ? "," : "") + racines[i];
      moi->noter(texte + (pret ? " 1" : " 0"));
    };
    r.surEtat = [moi](const EtatDuLien& etat) { moi->noter("etat " + etat.phrase()); };
    r.surSansReponse = [moi](std::string_view mot, std::int64_t chemins) {
      moi->noter("sansReponse " + std::string(mot) + " " + std::to_string(chemins));
    };
    r.surGesteRecu = [moi](std::string_view mot, std::int64_t chemins) {
      moi->noter("gesteRecu " + std::string(mot) + " " + std::to_string(chemins));
    };
    return r;
  }

  void noter(std::string texte) {
    char nom[32] = {};
    pthread_getname_np(pthread_self(), nom, sizeof nom);
    VerrouTenu tenu(verrou_);
    evenements_.push_back(Evenement{std::move(texte), std::string(etiquetteDuFilCourant()), nom});
    condition_.reveillerTous();
  }

  std::vector<Evenement> evenements() const {
    VerrouTenu tenu(verrou_);
    return evenements_;
  }
  std::vector<std::string> textes() const {
    std::vector<std::string> textes;
    for (const Evenement& e : evenements()) textes.push_back(e.texte);
    return textes;
  }
  // The states reported, in order, as "etat <phrase>".
  std::vector<std::string> etats() const {
    std::vector<std::string> etats;
    for (const std::string& texte : textes()) {
      if (texte.starts_with("etat ")) etats.push_back(texte);
    }
    return etats;
  }
  std::size_t nombre(const std::string& texte) const {
    const auto tous = textes();
    return static_cast<std::size_t>(std::count(tous.begin(), tous.end(), texte));
  }

  // Waits until `texte` has been seen at least `fois` times.
  bool attendre(const std::string& texte, std::size_t fois = 1,
                std::chrono::steady_clock::duration attente = attenteParDefaut) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    VerrouTenu tenu(verrou_);
    while (compter(texte) < fois) {
      if (!condition_.attendreJusqua(verrou_, echeance) && compter(texte) < fois) return false;
    }
    return true;
  }

 private:
  std::size_t compter(const std::string& texte) const REQUIRES(verrou_) {
    return static_cast<std::size_t>(
        std::count_if(evenements_.begin(), evenements_.end(),
                      [&](const Evenement& e) { return e.texte == texte; }));
  }

  mutable Verrou verrou_;
  Condition condition_;
  std::vector<Evenement> evenements_ GUARDED_BY(verrou_);
};

inline std::string etat(const EtatDuLien& e) { return "etat " + e.phrase(); }
inline const std::string relie = etat(EtatDuLien::relie());
inline const std::string coupe = etat(EtatDuLien::coupe());
inline const std::string absente = etat(EtatDuLien::priseAbsente());
inline const std::string refuse = etat(EtatDuLien::refuse());

// Waits until no strong reference to the link is left (its reader thread, a task of its
// queue). Polls: destruction has no event of its own to wait on.
inline bool attendreLaFin(const std::weak_ptr<Lien>& lien,
                          std::chrono::steady_clock::duration attente = 10s) {
  const auto echeance = std::chrono::steady_clock::now() + attente;
  while (!lien.expired()) {
    if (std::chrono::steady_clock::now() > echeance) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// One connection attempt of a link with these settings, started by `lancer` (demarrer,
// or a gesture entrusted), until the witness records `attendu` or 20 seconds pass; the
// link is then stopped and its end waited for. The attempt is the only one: the next one
// and the one after a refusal are a minute away.
inline std::shared_ptr<Temoin> uneTentative(Lien::Reglages reglages, const std::string& attendu,
                                            const std::function<void(Lien&)>& lancer) {
  reglages.cadence = std::chrono::minutes(1);
  reglages.apresRefus = std::chrono::minutes(1);
  const auto temoin = std::make_shared<Temoin>();
  std::weak_ptr<Lien> faible;
  {
    const auto lien = Lien::creer(std::move(reglages), Temoin::rappels(temoin));
    faible = lien;
    lancer(*lien);
    temoin->attendre(attendu, 1, std::chrono::seconds(20));
    lien->arreter();
  }
  EXPECT_TRUE(attendreLaFin(faible));
  return temoin;
}

class BancDuLien : public ::testing::Test {
 protected:
  // The production delays, on the test's clock; a write fails after 0.3 s of real time. A
  // test changes what it needs before lancer().
  Lien::Reglages reglages() const {
    Lien::Reglages r(dossier.chemin(), "identifier \"cloud.mirune.bureau\"");
    r.delaiEnvoi = 300ms;
    return r;
  }

  // A new link with the recorder installed (or other callbacks), on the test's clock, not
  // started.
  std::shared_ptr<Lien> creer(Lien::Reglages r) { return creer(std::move(r), rappels()); }
  std::shared_ptr<Lien> creer(Lien::Reglages r, Lien::Rappels rappels,
                              std::shared_ptr<SourceDuTemps> h = nullptr) {
    auto lien = Lien::creer(std::move(r), std::move(rappels), h ? std::move(h) : horloge);
    liens_.push_back(lien);
    return lien;
  }
  std::shared_ptr<Lien> lancer(Lien::Reglages r) {
    auto lien = creer(std::move(r));
    lien->demarrer();
    return lien;
  }
  std::shared_ptr<Lien> lancer() { return lancer(reglages()); }
  Lien::Rappels rappels() const { return Temoin::rappels(temoin); }

  // Moves the test's clock; every attempt and time-out that comes due runs before this
  // returns.
  bool avancer(SourceDuTemps::Duree duree) { return horloge->avancer(duree); }

  // Waits until the link has reported its n-th connection and the application has taken it,
  // so that what the application writes goes to that connection.
  bool relies(std::size_t n = 1) {
    return temoin->attendre("connexion 1", n) && application->attendreConnexions(n);
  }

  // How many listeners the link has checked: every attempt that reached one, accepted or
  // not, asks the code-signing service first for its code.
  std::size_t verifications() const {
    std::size_t nombre = 0;
    for (const auto& appel : signature->appels()) {
      if (appel.genre == SignatureFactice::Appel::Genre::copierInvite) ++nombre;
    }
    return nombre;
  }

  // The application speaks first on its latest connection (a line that is no message,
  // which the link skips) and the test waits until the link has read it: from then on the
  // link sends more than the state request. Polls connecte(): that read has no callback.
  bool entendue(const Lien& lien, std::chrono::steady_clock::duration attente = 10s) {
    if (!application->envoyer("{}\n")) return false;
    const auto echeance = std::chrono::steady_clock::now() + attente;
    while (!lien.connecte()) {
      if (std::chrono::steady_clock::now() > echeance) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Every link must be gone before the code-signing service is put back: the application
  // quits, which ends the connections that keep links alive.
  void TearDown() override {
    application->quitter();
    for (const auto& lien : liens_) {
      if (auto tenu = lien.lock()) tenu->arreter();
    }
    for (const auto& lien : liens_) EXPECT_TRUE(attendreLaFin(lien)) << "a link outlived its test";
  }

  DossierTemporaire dossier;
  std::shared_ptr<HorlogeFactice> horloge = std::make_shared<HorlogeFactice>();
  std::shared_ptr<SignatureFactice> signature = std::make_shared<SignatureFactice>();
  ServiceInstalle installe{signature};
  std::unique_ptr<ApplicationFactice> application =
      std::make_unique<ApplicationFactice>(dossier.chemin());
  std::shared_ptr<Temoin> temoin = std::make_shared<Temoin>();

 private:
  std::vector<std::weak_ptr<Lien>> liens_;
};

}  // namespace test
}  // namespace mirune
