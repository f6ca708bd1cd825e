// End to end in a real Nautilus: the reference application serves a synced folder, and a
// headless Nautilus (Xvfb, a private D-Bus session, a throwaway home; the module put in
// Nautilus's folder by a private mount namespace as root, or read from the session's folder
// through a preloaded library as a normal user) shows it with the module loaded. The
// driver (pilote.py, through session.sh) checks each item's emblem in the accessibility
// tree and in a screenshot, an emblem that follows a file written, the right-click menu's
// two items and a gesture that reaches the application, a folder opened and left, the
// emblems gone once the application quits, and that folder opened again without any.
// Afterwards nothing may be left running from the bundle.
//
// Like the other end-to-end tests, it uses the account's real group container, reserved
// for its time (packaging/reservation_du_conteneur.h).
#include <gtest/gtest.h>

#include <string>

#include "hosts/commun/bout_en_bout/seance.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::hote {
namespace {

std::string lignes(const std::vector<std::string>& textes) {
  std::string tout;
  for (const std::string& texte : textes) tout += texte + "\n";
  return tout;
}

TEST(NautilusBoutEnBout, PastillesMenuEtGesteDansNautilus) {
  test::DossierTemporaire dossier;
  ReglagesDeLaSeance reglages = reglagesDeCeBuild(dossier.chemin(), dossier.sous("captures"));
  auto preparee = SeanceDeGestionnaire::preparer(reglages);
  if (const auto* empechement = std::get_if<Empechement>(&preparee)) {
    if (empechement->impossible) GTEST_SKIP() << empechement->raison;
    FAIL() << empechement->raison;
  }
  auto& seance = std::get<std::unique_ptr<SeanceDeGestionnaire>>(preparee);

  const SeanceDeGestionnaire::Resultat resultat = seance->jouer([](const std::string&) {});
  const std::vector<std::string> restes = seance->terminer();
  EXPECT_TRUE(restes.empty()) << lignes(restes);
  if (resultat.statut == SeanceDeGestionnaire::statutImpossible) {
    GTEST_SKIP() << "Nautilus cannot run here: " << raisonDeLImpossible(resultat.sortie);
  }
  EXPECT_EQ(resultat.statut, 0) << resultat.sortie;
  for (const char* vu :
       {"ok : notes.txt : emblem-mirune-a-jour", "ok : rapport.odt : emblem-mirune-en-cours",
        "ok : article « Copier le lien de partage »", "ok : article « Envoyer avec Mirune… »",
        "ok : l'application a reçu le geste pour", "ok : projets vu puis quitté",
        "ok : plus aucun emblème", "ok : projets sans emblème"}) {
    EXPECT_NE(resultat.sortie.find(vu), std::string::npos) << vu << "\n" << resultat.sortie;
  }
}

}  // namespace
}  // namespace mirune::hote
