// End to end in Nemo, Caja and Dolphin, as in Nautilus (hosts/nautilus/bout_en_bout): the
// reference application serves a synced folder, and the file manager, headless (Xvfb, a
// private D-Bus session, a throwaway home; Nemo's and Caja's module put in their extensions
// folder by a private mount namespace as root, or read from the session's folder through a
// preloaded library as a normal user; Dolphin's plugins found through QT_PLUGIN_PATH), shows
// it with the module loaded. The driver (pilote.py, through session.sh)
// checks each of the five badges on its item, chooses both menu items and sees the
// application receive each, sees every badge go once the application quits and come back
// once it starts again. Afterwards nothing may be left running from the bundle.
//
// Like the other end-to-end tests, it uses the account's real group container, reserved
// for its time (packaging/reservation_du_conteneur.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/commun/bout_en_bout/seance.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::hote {
namespace {

class GestionnaireBoutEnBout : public testing::TestWithParam<std::string> {};

TEST_P(GestionnaireBoutEnBout, CinqPastillesDeuxGestesEtLeRetourDeLApplication) {
  test::DossierTemporaire dossier;
  auto preparee = SeanceDeGestionnaire::preparer(
      reglagesDeCeBuild(dossier.chemin(), dossier.sous("captures"), GetParam()));
  if (const auto* empechement = std::get_if<Empechement>(&preparee)) {
    if (empechement->impossible) GTEST_SKIP() << empechement->raison;
    FAIL() << empechement->raison;
  }
  auto& seance = std::get<std::unique_ptr<SeanceDeGestionnaire>>(preparee);

  const SeanceDeGestionnaire::Resultat resultat = seance->jouer([](const std::string&) {});
  const std::vector<std::string> restes = seance->terminer();
  std::string tousLesRestes;
  for (const std::string& reste : restes) tousLesRestes += reste + "\n";
  EXPECT_TRUE(restes.empty()) << tousLesRestes;
  if (resultat.statut == SeanceDeGestionnaire::statutImpossible) {
    GTEST_SKIP() << GetParam() << " cannot run here: " << raisonDeLImpossible(resultat.sortie);
  }
  EXPECT_EQ(resultat.statut, 0) << resultat.sortie;
  for (const char* vu :
       {"ok : notes.txt : emblem-mirune-a-jour", "ok : projets : emblem-mirune-a-jour",
        "ok : photos.attente : emblem-mirune-en-attente",
        "ok : budget.conflit.ods : emblem-mirune-a-vous",
        "ok : archives.pause : emblem-mirune-arretee", "ok : rapport.odt : emblem-mirune-en-cours",
        "ok : article « Copier le lien de partage »", "ok : article « Envoyer avec Mirune… »",
        "ok : l'application a reçu le geste pour", "ok : l'application a reçu l'envoi de",
        "ok : plus aucun emblème", "ok : les emblèmes reviennent avec l'application"}) {
    EXPECT_NE(resultat.sortie.find(vu), std::string::npos) << vu << "\n" << resultat.sortie;
  }
}

std::string nomDuGestionnaire(const testing::TestParamInfo<std::string>& parametre) {
  return parametre.param;
}

INSTANTIATE_TEST_SUITE_P(NemoEtCaja, GestionnaireBoutEnBout, testing::Values("nemo", "caja"),
                         nomDuGestionnaire);
// Dolphin (KDE, Qt 5): its items and menu through Qt's accessibility bridge, its overlays
// from the screenshot.
INSTANTIATE_TEST_SUITE_P(Dolphin, GestionnaireBoutEnBout, testing::Values("dolphin"),
                         nomDuGestionnaire);

}  // namespace
}  // namespace mirune::hote
