// The container reserved for a run, under a home folder of the test's own: made and
// removed whole, or kept and put back as it was; runs taking turns; a container with an
// application listening, a symbolic link or a bad group name refused and left untouched.
#include "packaging/reservation_du_conteneur.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/adresse_de_prise.h"
#include "platform/base/descripteur.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::demo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The group name every test reserves under; the fixture's conteneur_ is built from it, so it must
// match the name passed to reserver() for the paths to agree.
constexpr const char* groupe = "M1RUNE4F7Q.cloud.mirune.bureau.mise-au-point";

std::string lire(const std::string& chemin) {
  std::ifstream fichier(chemin);
  std::stringstream contenu;
  contenu << fichier.rdbuf();
  return contenu.str();
}

// symlink_status does not follow links, so a symbolic link counts as existing even when dangling.
// The error_code overload gives a not-found status instead of throwing, which makes a missing path
// false.
bool existe(const std::string& chemin) {
  std::error_code erreur;
  return fs::exists(fs::symlink_status(chemin, erreur));
}

// Unwraps the variant: a string is the refusal's reason, reported as a non-fatal failure, with
// nullptr returned so the caller's ASSERT_TRUE ends the test; otherwise the reservation itself is
// moved out.
std::unique_ptr<ReservationDuConteneur> reserver(const std::string& maison,
                                                 std::chrono::milliseconds attente = 5s) {
  auto reservee = ReservationDuConteneur::reserver(groupe, attente, maison);
  if (auto* raison = std::get_if<std::string>(&reservee)) {
    ADD_FAILURE() << *raison;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<ReservationDuConteneur>>(reservee));
}

// A socket listening as "finder.sock" in `dossier`, as a running application's (the
// temporary folder's path is longer than a socket address holds).
Descripteur ecouter(const std::string& dossier) {
  // When no address can be made, the test is failed and the unbound socket is handed back, so the
  // caller still owns a descriptor that gets closed.
  const auto adresse = AdresseDePrise::de(dossier + "/finder.sock");
  Descripteur prise(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(std::holds_alternative<AdresseDePrise>(adresse));
  if (!std::holds_alternative<AdresseDePrise>(adresse)) return prise;
  EXPECT_EQ(::bind(prise.get(), std::get<AdresseDePrise>(adresse).get(),
                   std::get<AdresseDePrise>(adresse).longueur()),
            0);
  // Listening is what makes it an application's socket, the case refused in
  // UneApplicationALEcouteEstLaisseeTranquille; once the descriptor is closed, only a stale socket
  // file stays on disk.
  EXPECT_EQ(::listen(prise.get(), 4), 0);
  return prise;
}

// Each test gets its own temporary home, so its container path is private and goes away with it.
class Reservation : public ::testing::Test {
 protected:
  test::DossierTemporaire maison_;
  // Built from maison_, which is declared first and so initialized first; reordering the two
  // members would read an unmade folder. Example: home /tmp/h gives
  // /tmp/h/.local/share/group-containers/ followed by the group name.
  const std::string conteneur_ =
      maison_.sous(std::string(".local/share/group-containers/") + groupe);
};

// None of the container's ancestors exist beforehand, so the reservation makes the whole chain and
// must remove all of it, back to .local.
TEST_F(Reservation, UnConteneurCreePourLaDureeEstRetireAvecLesDossiersEnChemin) {
  auto reservation = reserver(maison_.chemin());
  ASSERT_TRUE(reservation);
  EXPECT_TRUE(reservation->cree());
  EXPECT_EQ(reservation->chemin(), conteneur_);
  struct stat etat {};
  ASSERT_EQ(::stat(conteneur_.c_str(), &etat), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so only 0700 passes.
  EXPECT_EQ(etat.st_mode & 07777, 0700u);

  // What a run leaves in it: the roots file, the log, a stale socket, a folder.
  test::ecrireFichier(conteneur_ + "/racines.json", "{}");
  test::ecrireFichier(conteneur_ + "/mirune.log", "ligne\n");
  test::ecrireFichier(conteneur_ + "/dossier/fichier", "x");
  { const Descripteur prise = ecouter(conteneur_); }
  // A link to "/" inside the container: removing must delete the link itself and never descend
  // through it.
  fs::create_symlink("/", conteneur_ + "/lien");

  // An empty result means nothing went wrong; .local being gone shows that every folder made on
  // the way was removed, not only the container.
  EXPECT_TRUE(reservation->rendre().empty());
  EXPECT_FALSE(existe(maison_.sous(".local")));
  EXPECT_TRUE(reservation->rendre().empty());  // once is enough
}

// A container that existed before the run: rendre() restores the files the run uses, removes what
// the run added, and leaves alone what it never touched, inside the container or beside it.
TEST_F(Reservation, UnConteneurExistantEstRemisDansSonEtat) {
  test::ecrireFichier(conteneur_ + "/racines.json", R"({"v":1,"racines":["\/avant"]})");
  test::ecrireFichier(conteneur_ + "/mirune.log", "avant\n");
  test::ecrireFichier(conteneur_ + "/autre.txt", "à garder");
  test::ecrireFichier(maison_.sous(".local/share/voisin.txt"), "à garder");

  auto reservation = reserver(maison_.chemin());
  ASSERT_TRUE(reservation);
  EXPECT_FALSE(reservation->cree());
  test::ecrireFichier(conteneur_ + "/racines.json", R"({"v":1,"racines":["\/pendant"]})");
  {
    // Appending, as a running application writes its log, so restoring must drop the added line
    // rather than keep the file's start.
    std::ofstream journal(conteneur_ + "/mirune.log", std::ios::app);
    journal << "pendant\n";
  }
  test::ecrireFichier(conteneur_ + "/finder.sock", "");
  test::ecrireFichier(conteneur_ + "/.racines.json.a1b2c3", "");

  EXPECT_TRUE(reservation->rendre().empty());
  EXPECT_EQ(lire(conteneur_ + "/racines.json"), R"({"v":1,"racines":["\/avant"]})");
  EXPECT_EQ(lire(conteneur_ + "/mirune.log"), "avant\n");
  EXPECT_EQ(lire(conteneur_ + "/autre.txt"), "à garder");
  EXPECT_EQ(lire(maison_.sous(".local/share/voisin.txt")), "à garder");
  EXPECT_FALSE(existe(conteneur_ + "/finder.sock"));
  EXPECT_FALSE(existe(conteneur_ + "/.racines.json.a1b2c3"));
}

// When there was no roots file before, the run's racines.json and log are removed rather than
// restored, while unrelated files stay.
TEST_F(Reservation, SansFichierDesRacinesAvantIlNEnResteAucun) {
  test::ecrireFichier(conteneur_ + "/autre.txt", "à garder");
  auto reservation = reserver(maison_.chemin());
  ASSERT_TRUE(reservation);
  test::ecrireFichier(conteneur_ + "/racines.json", "{}");
  test::ecrireFichier(conteneur_ + "/mirune.log", "pendant\n");
  EXPECT_TRUE(reservation->rendre().empty());
  EXPECT_FALSE(existe(conteneur_ + "/racines.json"));
  EXPECT_FALSE(existe(conteneur_ + "/mirune.log"));
  EXPECT_TRUE(existe(conteneur_ + "/autre.txt"));
}

TEST_F(Reservation, LesExecutionsAttendentLeurTour) {
  auto premiere = reserver(maison_.chemin());
  ASSERT_TRUE(premiere);
  int attentes = 0;
  auto refusee =
      ReservationDuConteneur::reserver(groupe, 300ms, maison_.chemin(), [&] { ++attentes; });
  ASSERT_TRUE(std::holds_alternative<std::string>(refusee));
  EXPECT_NE(std::get<std::string>(refusee).find("tient le conteneur"), std::string::npos);
  EXPECT_EQ(attentes, 1);

  // Its result is not checked here; releasing the first reservation is what lets the next one
  // succeed within 300 ms.
  premiere->rendre();
  auto suivante = reserver(maison_.chemin(), 300ms);
  EXPECT_TRUE(suivante);
}

TEST_F(Reservation, UneApplicationALEcouteEstLaisseeTranquille) {
  test::ecrireFichier(conteneur_ + "/racines.json", "{}");
  const Descripteur application = ecouter(conteneur_);
  // A listening application makes the reservation refuse rather than wait, and leave both the
  // socket and racines.json as they were.
  auto refusee = ReservationDuConteneur::reserver(groupe, 1s, maison_.chemin());
  ASSERT_TRUE(std::holds_alternative<std::string>(refusee));
  EXPECT_NE(std::get<std::string>(refusee).find("écoute déjà"), std::string::npos)
      << std::get<std::string>(refusee);
  EXPECT_TRUE(existe(conteneur_ + "/finder.sock"));
  EXPECT_EQ(lire(conteneur_ + "/racines.json"), "{}");
  // The lock was released: a second run is refused for the same reason, not kept waiting.
  auto encore = ReservationDuConteneur::reserver(groupe, 1s, maison_.chemin());
  ASSERT_TRUE(std::holds_alternative<std::string>(encore));
  EXPECT_NE(std::get<std::string>(encore).find("écoute déjà"), std::string::npos);
}

// A container that is a symbolic link is refused without following it: the link and its target's
// file both remain.
TEST_F(Reservation, CheminsRefuses) {
  // A container that is a symbolic link: neither followed nor removed.
  test::ecrireFichier(maison_.sous("ailleurs/garde.txt"), "x");
  fs::create_directories(maison_.sous(".local/share/group-containers"));
  fs::create_directory_symlink(maison_.sous("ailleurs"), conteneur_);
  auto lien = ReservationDuConteneur::reserver(groupe, 1s, maison_.chemin());
  ASSERT_TRUE(std::holds_alternative<std::string>(lien));
  EXPECT_TRUE(fs::is_symlink(conteneur_));
  EXPECT_TRUE(existe(maison_.sous("ailleurs/garde.txt")));

  // None of these names a single folder under group-containers: "" and "." name that folder
  // itself, ".." its parent, and "a/b" a nested path.
  for (const char* mauvais : {"", ".", "..", "a/b"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(
        ReservationDuConteneur::reserver(mauvais, 1s, maison_.chemin())))
        << mauvais;
  }
  // A home folder given as a relative path is refused as well.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      ReservationDuConteneur::reserver(groupe, 1s, std::string("relatif"))));
}

}  // namespace
}  // namespace mirune::demo
