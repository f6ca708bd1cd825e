#include "app/sorties.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/horodatage.h"
#include "platform/base/descripteur.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/journal_capture.h"

namespace mirune {
namespace {

std::string contenu(const std::string& chemin) {
  std::ifstream fichier(chemin, std::ios::binary);
  std::stringstream texte;
  texte << fichier.rdbuf();
  return texte.str();
}

// What a pipe received so far (its writing end closed by the test).
std::string toutLire(const Descripteur& fd) {
  std::string texte;
  char octets[4096];
  ssize_t lus = 0;
  while ((lus = ::read(fd.get(), octets, sizeof(octets))) > 0) {
    texte.append(octets, static_cast<std::size_t>(lus));
  }
  return texte;
}

struct Tuyau {
  Tuyau() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      lecture = Descripteur(fds[0]);
      ecriture = Descripteur(fds[1]);
    }
  }
  Descripteur lecture;
  Descripteur ecriture;
};

// The application's streams when the system opened it: nobody reads them, so its errors
// must reach "mirune.log" and the journal.
TEST(Sorties, UneErreurVaPartoutUneLigneVisibleAuJournalDuConteneur) {
  test::DossierTemporaire dossier;
  CaptureDuJournal capture;
  Tuyau sortie;
  Tuyau erreur;
  {
    Sorties sorties(
        {.sortie = sortie.ecriture.get(), .erreur = erreur.ecriture.get(), .journal = true});
    sorties.ouvrirLeJournalDuConteneur(dossier.chemin());
    sorties.annoncer("Mirune écoute");
    sorties.signalerErreur("ne démarre pas", "aide\nsur deux lignes");
  }
  sortie.ecriture = Descripteur();
  erreur.ecriture = Descripteur();
  EXPECT_EQ(toutLire(sortie.lecture), "Mirune écoute\n");
  EXPECT_EQ(toutLire(erreur.lecture), "Mirune : ne démarre pas\naide\nsur deux lignes\n");
  std::istringstream journal(contenu(dossier.chemin() + "/mirune.log"));
  std::string ligne;
  ASSERT_TRUE(std::getline(journal, ligne));
  EXPECT_EQ(sansHorodatage(ligne), "Mirune écoute");
  EXPECT_NE(ligne, "Mirune écoute");  // behind its time
  ASSERT_TRUE(std::getline(journal, ligne));
  EXPECT_EQ(sansHorodatage(ligne), "Mirune : ne démarre pas");  // the help stays on the terminal
  EXPECT_FALSE(std::getline(journal, ligne));
  EXPECT_EQ(capture->entrees(), (std::vector<Entree>{{Niveau::erreur, "cloud.mirune.bureau",
                                                      "application", "ne démarre pas"}}));
}

// Where standard error already goes to the journal (a service), or there is no journal,
// an error is not written there a second time.
TEST(Sorties, SansJournalAPartRienNYEstEcrit) {
  CaptureDuJournal capture;
  Tuyau erreur;
  Sorties sorties(
      {.sortie = erreur.ecriture.get(), .erreur = erreur.ecriture.get(), .journal = false});
  sorties.signalerErreur("ne démarre pas");
  EXPECT_TRUE(capture->entrees().empty());
}

// "mirune.log" that is not a regular file is neither followed nor written.
TEST(Sorties, UnJournalDuConteneurQuiNEstPasUnFichierEstLaisse) {
  test::DossierTemporaire dossier;
  const std::string ailleurs = dossier.sous("ailleurs.log");
  test::ecrireFichier(ailleurs, "");
  ASSERT_EQ(::symlink(ailleurs.c_str(), (dossier.chemin() + "/mirune.log").c_str()), 0);
  Tuyau tuyau;
  Sorties sorties(
      {.sortie = tuyau.ecriture.get(), .erreur = tuyau.ecriture.get(), .journal = false});
  sorties.ouvrirLeJournalDuConteneur(dossier.chemin());
  sorties.signalerErreur("ne démarre pas");
  EXPECT_EQ(contenu(ailleurs), "");
}

}  // namespace
}  // namespace mirune
