// The extension's own link (Lien) against the application: both ends of the protocol as
// they are built, over a real socket. Only the code-signing check is a test service that
// accepts the peer (the real check of the application's signed bundle needs the packaged
// bundle).
#include "link/lien.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/annonces_de_test.h"
#include "app/application.h"
#include "link/banc_du_lien_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/signature_factice.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;

// Sends one request through the link and waits for its answer.
std::optional<Reponse> demander(Lien& lien, const Demande& demande) {
  auto promesse = std::make_shared<std::promise<std::optional<Reponse>>>();
  auto reponse = promesse->get_future();
  lien.demander(demande,
                [promesse](std::optional<Reponse> r) { promesse->set_value(std::move(r)); });
  if (reponse.wait_for(10s) != std::future_status::ready) return std::nullopt;
  return reponse.get();
}

TEST(AvecLeLien, LExtensionEtLApplicationSEntendent) {
  test::DossierTemporaire dossier;
  const std::string racine = dossier.sous("racine");
  const std::string conteneur = dossier.sous("conteneur");
  test::ecrireFichier(racine + "/a.txt", "x");
  test::ecrireFichier(racine + "/b.conflit", "x");
  ASSERT_EQ(::mkdir(conteneur.c_str(), 0700), 0);
  auto signature = std::make_shared<test::SignatureFactice>();
  test::ServiceInstalle installe(signature);

  test::Annonces annonces;
  Application::Reglages reglages;
  reglages.conteneur = conteneur;
  reglages.racines = Racines({racine});
  reglages.etats.enCours = 60s;
  auto demarree = Application::demarrer(std::move(reglages), annonces.rappel());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Application>>(demarree));
  auto application = std::move(std::get<std::unique_ptr<Application>>(demarree));

  Lien::Reglages reglagesDuLien(conteneur, "identifier \"cloud.mirune.bureau\"");
  reglagesDuLien.cadence = 50ms;
  auto temoin = std::make_shared<test::Temoin>();
  auto lien = Lien::creer(reglagesDuLien, test::Temoin::rappels(temoin));
  lien->demarrer();
  ASSERT_TRUE(temoin->attendre("connexion 1"));

  const std::optional<Reponse> etat = demander(*lien, Demande::etat());
  ASSERT_TRUE(etat);
  EXPECT_EQ(etat->gen, 1u);
  EXPECT_EQ(etat->racines, std::vector<std::string>{racine});
  EXPECT_EQ(etat->pret, true);

  const std::optional<Reponse> pastilles =
      demander(*lien, Demande::pastilles({racine + "/a.txt", racine + "/b.conflit", "/etc"}));
  ASSERT_TRUE(pastilles);
  EXPECT_EQ(pastilles->pastilles, (std::vector<std::string>{"a-jour", "a-vous", ""}));

  // A change reaches the extension as a push.
  test::ecrireFichier(racine + "/nouveau.txt", "x");
  EXPECT_TRUE(temoin->attendre("poussee 2 " + racine + " 1"));
  EXPECT_EQ(demander(*lien, Demande::pastilles({racine + "/nouveau.txt"}))->pastilles,
            std::vector<std::string>{"en-cours"});

  // A gesture entrusted to the link is carried out.
  lien->confier(Demande::envoyer({racine + "/a.txt"}), 60s);
  EXPECT_TRUE(annonces.attendre("envoi : " + racine + "/a.txt"));

  // The application quits: the extension sees the link cut.
  application.reset();
  EXPECT_TRUE(temoin->attendre("connexion 0"));
  lien->arreter();
  const std::weak_ptr<Lien> faible = lien;
  lien.reset();
  EXPECT_TRUE(test::attendreLaFin(faible));
}

}  // namespace
}  // namespace mirune
