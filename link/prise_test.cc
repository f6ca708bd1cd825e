// Settings, the socket address, connecting, and the states a failed attempt reports.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "link/banc_du_lien_test.h"
#include "link/lien.h"
#include "testsupport/application_factice.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using test::ApplicationFactice;
using test::DossierTemporaire;

// Counts the entries of /proc/self/fd. The total also includes "." and ".." and the descriptor
// opendir holds while reading, but those are the same on every call, so comparing two counts still
// shows a leak. If opendir fails the result is 0 on both sides and the comparison proves nothing.
std::size_t descripteursOuverts() {
  std::size_t nombre = 0;
  if (DIR* dossier = ::opendir("/proc/self/fd")) {
    while (::readdir(dossier) != nullptr) ++nombre;
    ::closedir(dossier);
  }
  return nombre;
}

// Only the folder and the requirement are given; the four durations shown are the defaults the
// constructor must fill in.
TEST(Reglages, GardentLeDossierEtLExigenceEtLesDelaisParDefaut) {
  const Lien::Reglages reglages("/tmp/conteneur", "identifier \"x\"");
  EXPECT_EQ(reglages.dossier, "/tmp/conteneur");
  EXPECT_EQ(reglages.exigence, "identifier \"x\"");
  EXPECT_EQ(reglages.cadence, 5s);
  EXPECT_EQ(reglages.apresRefus, 30s);
  EXPECT_EQ(reglages.delaiReponse, 10s);
  EXPECT_EQ(reglages.delaiEnvoi, 2s);
}

// A path of 252 bytes gives 2 bytes of family, 252 of path and 1 terminating zero, so 255 in all.
// The family is copied out with memcpy rather than read through a cast, so no alignment of the
// buffer is assumed.
TEST(Adresse, FamilleUnixPuisLeCheminPuisUnZero) {
  const std::string chemin(252, 'a');
  const auto adresse = Lien::adresse(chemin);
  ASSERT_TRUE(adresse.has_value());
  ASSERT_EQ(adresse->size(), 255u);
  sa_family_t famille = 0;
  std::memcpy(&famille, adresse->data(), sizeof famille);
  EXPECT_EQ(famille, AF_UNIX);
  EXPECT_EQ(std::string(adresse->begin() + 2, adresse->end() - 1), chemin);
  EXPECT_EQ(adresse->back(), 0);

  // "/s" gives 2 + 2 + 1 = 5 bytes.
  const auto courte = Lien::adresse("/s");
  ASSERT_TRUE(courte.has_value());
  EXPECT_EQ(courte->size(), 5u);
}

// The second string is 8 bytes with a zero at index 6. It must be refused even though it is short,
// because the kernel would cut the path at that zero.
TEST(Adresse, RefuseLeVideLeZeroEtPlusDe252Octets) {
  EXPECT_FALSE(Lien::adresse("").has_value());
  EXPECT_FALSE(Lien::adresse(std::string("/tmp/a\0b", 8)).has_value());
  EXPECT_FALSE(Lien::adresse(std::string(253, 'a')).has_value());
}

TEST(Connecter, UnCheminTropLongNeCreePasDePrise) {
  // The count is taken first so that the check at the end shows the refused path opened no socket
  // at all, not even briefly left one behind.
  const std::size_t avant = descripteursOuverts();
  // 241 + "/" + "finder.sock" = 253 bytes.
  const auto prise = Lien::connecter("/" + std::string(240, 'd'), "finder.sock");
  ASSERT_TRUE(std::holds_alternative<Lien::ErreurPrise>(prise));
  EXPECT_EQ(std::get<Lien::ErreurPrise>(prise), Lien::ErreurPrise::cheminTropLong());
  EXPECT_EQ(descripteursOuverts(), avant);
}

// The join adds one "/" only when the folder does not end with one: the two spellings
// below join to the same 252 bytes, within the rule, and reach connect().
TEST(Connecter, JointLeDossierEtLeNomParUnSeulSlash) {
  // 240 + "/" + "finder.sock" (11) = 252, exactly at the limit. The folder does not exist, so both
  // spellings get past the length rule and fail in connect() with a system error rather than
  // cheminTropLong. If the join doubled the slash, one spelling would reach 253 and flip to
  // cheminTropLong.
  const std::string dossier = "/" + std::string(239, 'd');  // 240 bytes
  for (const std::string& ecrit : {dossier, dossier + "/"}) {
    const auto prise = Lien::connecter(ecrit, "finder.sock");
    ASSERT_TRUE(std::holds_alternative<Lien::ErreurPrise>(prise)) << ecrit;
    EXPECT_EQ(std::get<Lien::ErreurPrise>(prise).cas, Lien::ErreurPrise::Cas::systeme) << ecrit;
  }

  DossierTemporaire temporaire;
  ApplicationFactice application(temporaire.chemin());
  ASSERT_TRUE(application.ecouter());
  for (const std::string& ecrit : {temporaire.chemin(), temporaire.chemin() + "/"}) {
    EXPECT_TRUE(std::holds_alternative<Descripteur>(Lien::connecter(ecrit, "finder.sock")))
        << ecrit;
  }
  // Two connections, one per spelling, prove both spellings reached the same listening socket.
  EXPECT_TRUE(application.attendreConnexions(2));
}

TEST(Connecter, DonneUnePriseBloquanteFermeeALExecAvecSonDelaiDEnvoi) {
  DossierTemporaire temporaire;
  ApplicationFactice application(temporaire.chemin());
  ASSERT_TRUE(application.ecouter());

  struct Cas {
    std::optional<Lien::Duree> delai;
    long secondes, microsecondes;
  };
  // With no delay given, connecter must use 2 s, the same value as Reglages' delaiEnvoi default.
  // 250 ms must arrive as 0 s and 250000 µs.
  for (const Cas& cas : {Cas{std::nullopt, 2, 0}, Cas{250ms, 0, 250000}}) {
    auto prise = cas.delai ? Lien::connecter(temporaire.chemin(), "finder.sock", *cas.delai)
                           : Lien::connecter(temporaire.chemin(), "finder.sock");
    ASSERT_TRUE(std::holds_alternative<Descripteur>(prise));
    const int fd = std::get<Descripteur>(prise).get();
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    timeval envoi{}, reception{};
    socklen_t longueur = sizeof envoi;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &envoi, &longueur), 0);
    EXPECT_EQ(envoi.tv_sec, cas.secondes);
    // The kernel may round a stored time-out, so a few milliseconds either way are allowed.
    EXPECT_NEAR(static_cast<double>(envoi.tv_usec), static_cast<double>(cas.microsecondes), 4000.0);
    longueur = sizeof reception;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &reception, &longueur), 0);
    // A zero receive time-out means none is set.
    EXPECT_EQ(reception.tv_sec, 0);  // the reader blocks until data or the end
    EXPECT_EQ(reception.tv_usec, 0);
  }
}

// A container under a long home folder: the socket's path is longer than a Linux socket
// address holds, yet within the 252-byte rule; it is reached all the same, with or without
// a final "/" on the folder.
TEST(Connecter, JointUnePriseDontLeCheminDepasseLAdresseUnix) {
  DossierTemporaire temporaire;
  const std::string profond = temporaire.profond(200);
  ApplicationFactice application(profond);
  // The count is taken before the listener starts, so the final check also covers the listener's
  // own descriptors after quitter().
  const std::size_t avant = descripteursOuverts();
  ASSERT_TRUE(application.ecouter());
  ASSERT_GT(application.prise().size(), 200u);
  for (const std::string& ecrit : {profond, profond + "/"}) {
    const auto prise = Lien::connecter(ecrit, "finder.sock");
    ASSERT_TRUE(std::holds_alternative<Descripteur>(prise))
        << ecrit << " : " << std::get<Lien::ErreurPrise>(prise).erreur;
  }
  EXPECT_TRUE(application.attendreConnexions(2));
  application.quitter();
  EXPECT_EQ(descripteursOuverts(), avant);  // the folder's descriptor is not kept
}

// Each failure keeps the platform's own error number and leaves no descriptor open.
TEST(Connecter, LesEchecsGardentLeurNumeroEtNeLaissentRienDOuvert) {
  // Each fixture yields one expected errno. A regular file where a folder is expected gives
  // ENOTDIR. A regular file named finder.sock gives ECONNREFUSED. A socket bound by lier() without
  // listening also gives ECONNREFUSED. A folder with no finder.sock gives ENOENT.
  DossierTemporaire temporaire;
  ASSERT_TRUE(test::ecrireFichier(temporaire.sous("fichier"), "pas un dossier"));
  ASSERT_TRUE(test::ecrireFichier(temporaire.sous("ordinaire/finder.sock"), "pas une prise"));
  ApplicationFactice sansEcoute(temporaire.sous("sans-ecoute"));
  // The folder must exist before lier() can bind a socket inside it.
  ASSERT_EQ(::mkdir(temporaire.sous("sans-ecoute").c_str(), 0700), 0);
  ASSERT_TRUE(sansEcoute.lier());
  const std::string profond = temporaire.profond(160);
  ApplicationFactice sansEcouteProfonde(profond);
  ASSERT_TRUE(sansEcouteProfonde.lier());

  struct Cas {
    std::string dossier;
    int erreur;
  };
  const Cas cas[] = {
      {temporaire.sous("absent"), ENOENT},
      {temporaire.chemin(), ENOENT},
      {temporaire.sous("sans-ecoute"), ECONNREFUSED},
      {temporaire.sous("ordinaire"), ECONNREFUSED},
      {temporaire.sous("fichier"), ENOTDIR},
      // Paths longer than a Linux socket address holds fail as the short ones do.
      {temporaire.sous(std::string(150, 'l')), ENOENT},
      {profond + "/absent", ENOENT},
      {profond, ECONNREFUSED},
      {temporaire.sous("fichier/" + std::string(150, 'l')), ENOTDIR},
  };
  // The count is taken after all the fixtures are created, so only descriptors left by connecter
  // would change it.
  const std::size_t avant = descripteursOuverts();
  for (const Cas& c : cas) {
    const auto prise = Lien::connecter(c.dossier, "finder.sock");
    ASSERT_TRUE(std::holds_alternative<Lien::ErreurPrise>(prise)) << c.dossier;
    EXPECT_EQ(std::get<Lien::ErreurPrise>(prise), Lien::ErreurPrise::systeme(c.erreur))
        << c.dossier;
  }
  EXPECT_EQ(descripteursOuverts(), avant);
}

// Length refusals become priseInjoignable(ENAMETOOLONG). ENOENT and ECONNREFUSED both mean no
// listener is there, so both become priseAbsente. EAGAIN becomes occupee. Any other number is kept
// inside priseInjoignable.
TEST(EtatDe, ClasseLesEchecsDUneTentative) {
  EXPECT_EQ(Lien::etat(Lien::ErreurPrise::cheminTropLong()),
            EtatDuLien::priseInjoignable(ENAMETOOLONG));
  EXPECT_EQ(Lien::etat(Lien::ErreurPrise::systeme(ENOENT)), EtatDuLien::priseAbsente());
  EXPECT_EQ(Lien::etat(Lien::ErreurPrise::systeme(ECONNREFUSED)), EtatDuLien::priseAbsente());
  EXPECT_EQ(Lien::etat(Lien::ErreurPrise::systeme(EACCES)), EtatDuLien::priseInjoignable(EACCES));
  EXPECT_EQ(Lien::etat(Lien::ErreurPrise::systeme(EINVAL)), EtatDuLien::priseInjoignable(EINVAL));
  // A listener whose backlog is full: connect() gave up after the send time-out.
  EXPECT_EQ(Lien::etat(Lien::ErreurPrise::systeme(EAGAIN)), EtatDuLien::occupee());
}

// Each state's sentence must match byte for byte, and panne() separates the states reported as
// faults from the transient ones. A negative number is printed as is.
TEST(EtatDuLien, PhrasesEtPannes) {
  struct Cas {
    EtatDuLien etat;
    const char* phrase;
    bool panne;
  };
  const Cas cas[] = {
      {EtatDuLien::priseInjoignable(13),
       "la prise de l'application ne se joint pas (erreur 13) : aucune pastille, nouvel essai "
       "toutes les cinq secondes",
       true},
      {EtatDuLien::priseInjoignable(-7),
       "la prise de l'application ne se joint pas (erreur -7) : aucune pastille, nouvel essai "
       "toutes les cinq secondes",
       true},
      {EtatDuLien::relie(),
       "relié à l'application : les pastilles et le clic droit passent par elle", false},
      {EtatDuLien::priseAbsente(),
       "l'application n'est pas ouverte, ou n'a pas ouvert sa prise : aucune pastille, nouvel "
       "essai toutes les cinq secondes",
       false},
      {EtatDuLien::refuse(),
       "le programme qui écoute la prise n'est pas l'application signée attendue : lien "
       "refusé, aucune pastille",
       true},
      {EtatDuLien::coupe(),
       "lien avec l'application coupé : les pastilles s'effacent jusqu'au retour", false},
      {EtatDuLien::occupee(),
       "l'application est occupée et ne prend pas la connexion : aucune pastille, nouvel essai "
       "toutes les cinq secondes",
       false},
      {EtatDuLien::remplace(),
       "le programme qui écoute la prise a été remplacé sur le disque depuis son lancement (une "
       "mise à jour) : lien refusé, aucune pastille, nouvel essai toutes les cinq secondes",
       true},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(c.etat.phrase(), c.phrase);
    EXPECT_EQ(c.etat.panne(), c.panne) << c.phrase;
  }
  // Equality covers the error number, so two priseInjoignable values with different numbers count
  // as different states.
  EXPECT_EQ(EtatDuLien::priseInjoignable(13), EtatDuLien::priseInjoignable(13));
  EXPECT_NE(EtatDuLien::priseInjoignable(13), EtatDuLien::priseInjoignable(1));
  EXPECT_NE(EtatDuLien::relie(), EtatDuLien::coupe());
}

// noter() returns the state only when it differs from the one noted just before. Eight inputs
// therefore give six: each repeat is dropped, injoignable(13) to (1) passes because the numbers
// differ, and the final relie passes again since it is compared only with the coupe before it.
TEST(Chroniqueur, LaissePasserChaqueChangementUneFois) {
  Chroniqueur chroniqueur;
  const EtatDuLien suite[] = {EtatDuLien::priseAbsente(),
                              EtatDuLien::priseAbsente(),
                              EtatDuLien::priseInjoignable(13),
                              EtatDuLien::priseInjoignable(13),
                              EtatDuLien::priseInjoignable(1),
                              EtatDuLien::relie(),
                              EtatDuLien::coupe(),
                              EtatDuLien::relie()};
  std::vector<EtatDuLien> passes;
  for (const EtatDuLien& etat : suite) {
    if (const auto passe = chroniqueur.noter(etat)) passes.push_back(*passe);
  }
  const std::vector<EtatDuLien> attendus = {EtatDuLien::priseAbsente(),
                                            EtatDuLien::priseInjoignable(13),
                                            EtatDuLien::priseInjoignable(1),
                                            EtatDuLien::relie(),
                                            EtatDuLien::coupe(),
                                            EtatDuLien::relie()};
  EXPECT_EQ(passes, attendus);
}

}  // namespace
}  // namespace mirune
