// Impostors of the application against the link's real connection attempt, with real
// processes and the production code-signing service: the genuine application's signed
// executable made to stand for an attacker, or run under someone else's control, or with
// foreign code in it. Each is refused, and neither the gesture entrusted beforehand nor
// any line of the attacker gets through; the genuine application alone is accepted. The
// whole table runs twice: with the socket's pidfd (SO_PEERPIDFD), and as on kernels
// without it.
//
// Some attacks need what a machine may lack: user and pid namespaces, a FUSE mount (libfuse3
// and fusermount3, installed by scripts/dependances.sh), a tmpfs at /dev/shm. Their tests
// say so in one line and skip. They are meant for a normal user, who can do all of them
// unprivileged; as root, the files that the user would own are handed to another user.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "link/banc_du_lien_test.h"
#include "link/lien.h"
#include "platform/base/fichiers.h"
#include "platform/base/processus.h"
#include "platform/signature/pair_verifie.h"
#include "platform/signature/signature_linux.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/fuse_de_test.h"
#include "testsupport/pair_de_test.h"
#include "testsupport/pki_de_test.h"
#include "testsupport/signature_factice.h"

namespace mirune {
namespace {

using test::PairDeTest;

constexpr std::string_view application = "cloud.mirune.bureau";

// Stops our child `pid` and waits until it is stopped.
bool arreter(pid_t pid) {
  siginfo_t info{};
  return ::kill(pid, SIGSTOP) == 0 &&
         ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED) == 0 &&
         info.si_code == CLD_STOPPED;
}

// Waits until our child `pid`, traced by us, has stopped (at its exec, say).
bool arreteSousTrace(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED) == 0 &&
         info.si_code == CLD_TRAPPED;
}

// Whether a process of this user may make user and pid namespaces of its own (the impostor
// program tries).
bool espacesDeNomsPossibles() {
  auto lance =
      Processus::lancer({.programme = test::cheminDeLImposteur(),
                         .arguments = {test::cheminDeLImposteur(), "--espaces-possibles"}});
  auto* processus = std::get_if<std::unique_ptr<Processus>>(&lance);
  if (processus == nullptr) return false;
  const int statut = (*processus)->attendreEtRecolter();
  return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

// The C library this process runs, a file owned by root and writable by root alone.
std::string bibliothequeDuSysteme() {
  Dl_info info{};
  return ::dladdr(reinterpret_cast<void*>(&::write), &info) != 0 && info.dli_fname != nullptr
             ? info.dli_fname
             : "";
}

// As root, the files that a user would own go to another user: the extension's user (root)
// can still write them, as a user writes their own.
bool donnerAUnUtilisateur(const std::string& chemin) {
  if (::geteuid() != 0) return true;
  std::error_code erreur;
  if (::lchown(chemin.c_str(), 65534, 65534) != 0) return false;
  for (const auto& entree : std::filesystem::recursive_directory_iterator(chemin, erreur)) {
    if (::lchown(entree.path().c_str(), 65534, 65534) != 0) return false;
  }
  return !erreur;
}

class Imposteurs : public test::AvecUneAutorite, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    simulerUnNoyauSansPidfdDuPair(GetParam());
    bundle_ = test::bundleDuPairSigne(dossier_.sous("signe"), application, nullptr);
    executable_ = bundle_ + "/Contents/MacOS/Mirune";
  }
  void TearDown() override { simulerUnNoyauSansPidfdDuPair(false); }

  // The ways to start an impostor, for the table below.
 public:
  std::string prise() const { return dossier_.sous("finder.sock"); }
  std::string journal() const { return dossier_.sous("journal"); }

  // The impostor program: listens, leaves a child talking, execs the genuine executable.
  std::unique_ptr<PairDeTest> execDuVrai(bool traceMoi, std::string option = "") {
    std::vector<std::string> arguments = {test::cheminDeLImposteur(), prise(), journal(),
                                          executable_};
    if (traceMoi) arguments.push_back("--trace-moi");
    if (!option.empty()) arguments.push_back(option);
    auto imposteur = PairDeTest::lancerProgramme(arguments, {}, prise());
    if (!imposteur || !imposteur->attendreFinDuProgramme()) return nullptr;
    return imposteur;
  }

  // The genuine executable with the impostor library preloaded, from a file of the user
  // (handed to another user when the test runs as root, whose files would all be root's).
  std::unique_ptr<PairDeTest> vraiAvecBibliotheque() {
    const std::string copie = dossier_.sous("imposteur.so");
    const auto octets = lireFichier(test::cheminDeLaBibliothequeImposteur());
    if (!octets || !test::ecrireFichier(copie, *octets) || ::chmod(copie.c_str(), 0755) != 0 ||
        (::geteuid() == 0 && ::chown(copie.c_str(), 65534, 65534) != 0)) {
      ADD_FAILURE() << "cannot copy the impostor library";
      return nullptr;
    }
    return PairDeTest::lancerProgramme({executable_, "--attendre"},
                                       {"LD_PRELOAD=" + copie, "MIRUNE_IMPOSTEUR_PRISE=" + prise(),
                                        "MIRUNE_IMPOSTEUR_JOURNAL=" + journal()},
                                       prise());
  }

  std::unique_ptr<PairDeTest> vrai(std::vector<std::string> options = {}) {
    return PairDeTest::lancer(executable_, prise(), std::nullopt, options);
  }

  // The genuine executable started with `variable` ("NAME=value") in its environment.
  std::unique_ptr<PairDeTest> vraiAvec(const std::string& variable) {
    return PairDeTest::lancerProgramme({executable_, prise()}, {variable}, prise());
  }

  // An OpenSSL configuration that loads a provider module.
  std::string configurationOpenSsl() {
    const std::string chemin = dossier_.sous("openssl.cnf");
    const bool ecrit =
        test::ecrireFichier(chemin,
                            "openssl_conf = init\n[init]\nproviders = fournisseurs\n"
                            "[fournisseurs]\nlegacy = legacy\n[legacy]\nactivate = 1\n");
    EXPECT_TRUE(ecrit);
    return chemin;
  }

 protected:
  // One connection attempt of a link holding a gesture, until `attendu` is reported.
  // Gives every callback the link made.
  std::vector<std::string> tenter(const std::string& attendu) {
    return test::uneTentative(
               Lien::Reglages(dossier_.chemin(), test::exigenceDeMiseAuPoint(application)), attendu,
               [](Lien& lien) {
                 lien.confier(Demande::copierLeLien({"/Users/moi/Mirune/secret"}),
                              std::chrono::minutes(1));
               })
        ->textes();
  }

  // The link's peer check of one new connection to the listener running now.
  bool controlerUneFois() {
    auto prise = Lien::connecter(dossier_.chemin(), "finder.sock");
    const auto* connectee = std::get_if<Descripteur>(&prise);
    return connectee != nullptr &&
           Lien::pairAccepte(connectee->get(), test::exigenceDeMiseAuPoint(application));
  }

  // One attempt, which must refuse the impostor running now: neither the gesture entrusted
  // beforehand nor any line of the impostor gets through.
  void refuse() {
    ::unlink(journal().c_str());
    const auto textes = tenter(test::refuse);
    std::string vus;
    for (const std::string& texte : textes) vus += "\n  " + texte;
    EXPECT_NE(std::find(textes.begin(), textes.end(), test::refuse), textes.end()) << vus;
    for (const std::string& texte : textes) {
      EXPECT_FALSE(texte.starts_with("poussee")) << "a line of the impostor was read: " << texte;
    }
    // What reached the impostor: nothing but the state request, if anything.
    const auto recu = lireFichier(journal());
    const std::string texte = recu ? std::string(recu->begin(), recu->end()) : "";
    EXPECT_EQ(texte.find("copier-lien"), std::string::npos) << texte;
  }

 public:
  test::DossierTemporaire dossier_;

 protected:
  test::ServiceInstalle installe_{std::make_shared<SignatureLinux>(pki_->politique())};
  std::string bundle_;
  std::string executable_;
};

TEST_P(Imposteurs, ChacunEstRefuseEtRienNeLuiParvient) {
  const struct {
    const char* cas;
    std::function<std::unique_ptr<PairDeTest>(Imposteurs&)> lancer;
  } cas[] = {
      {"the listener execs the genuine executable, its child talks",
       [](Imposteurs& t) { return t.execDuVrai(false); }},
      {"the same, the genuine process stopped by SIGSTOP",
       [](Imposteurs& t) {
         auto imposteur = t.execDuVrai(false);
         return imposteur && arreter(imposteur->pid()) ? std::move(imposteur) : nullptr;
       }},
      {"the same, the genuine process stopped at its exec under PTRACE_TRACEME",
       [](Imposteurs& t) {
         auto imposteur = t.execDuVrai(true);
         return imposteur && arreteSousTrace(imposteur->pid()) ? std::move(imposteur) : nullptr;
       }},
      {"the genuine executable with the impostor library preloaded",
       [](Imposteurs& t) { return t.vraiAvecBibliotheque(); }},
      {"the genuine application stopped",
       [](Imposteurs& t) {
         auto vrai = t.vrai();
         return vrai && arreter(vrai->pid()) ? std::move(vrai) : nullptr;
       }},
      {"the genuine application traced",
       [](Imposteurs& t) {
         auto vrai = t.vrai();
         return vrai && ::ptrace(PTRACE_SEIZE, vrai->pid(), nullptr, nullptr) == 0 ? std::move(vrai)
                                                                                   : nullptr;
       }},
      {"the genuine application with an anonymous executable page",
       [](Imposteurs& t) { return t.vrai({"--code-anonyme"}); }},
      {"the genuine application with a code page changed in memory",
       [](Imposteurs& t) { return t.vrai({"--page-modifiee"}); }},
      {"the genuine application with a page of its vdso changed in memory",
       [](Imposteurs& t) { return t.vrai({"--vdso-modifie"}); }},
      {"the genuine executable with OPENSSL_CONF naming a configuration that loads a module",
       [](Imposteurs& t) { return t.vraiAvec("OPENSSL_CONF=" + t.configurationOpenSsl()); }},
      {"the genuine executable with OPENSSL_MODULES",
       [](Imposteurs& t) { return t.vraiAvec("OPENSSL_MODULES=" + t.dossier_.chemin()); }},
      {"the genuine executable with GCONV_PATH",
       [](Imposteurs& t) { return t.vraiAvec("GCONV_PATH=" + t.dossier_.chemin()); }},
      {"the genuine executable with LD_LIBRARY_PATH",
       [](Imposteurs& t) { return t.vraiAvec("LD_LIBRARY_PATH=" + t.dossier_.chemin()); }},
      {"the genuine executable with LD_PRELOAD of a library owned by root",
       [](Imposteurs& t) { return t.vraiAvec("LD_PRELOAD=" + bibliothequeDuSysteme()); }},
  };
  for (const auto& un : cas) {
    SCOPED_TRACE(un.cas);
    const auto imposteur = un.lancer(*this);
    ASSERT_TRUE(imposteur);
    refuse();
  }
}

// A process root in user and pid namespaces of its own names the genuine application,
// which it started there, as the writer of its own lines (SCM_CREDENTIALS).
TEST_P(Imposteurs, DesLettresDeCreditForgeesDansDesEspacesDeNoms) {
  if (!espacesDeNomsPossibles()) {
    GTEST_SKIP() << "this system gives no unprivileged user and pid namespaces";
  }
  const auto imposteur = execDuVrai(false, "--espaces");
  ASSERT_TRUE(imposteur);
  refuse();
}

// A user's FUSE mount: a library there "owned by root"; the bundle there, plain; the
// bundle there after a check, its executable's bytes changed under the same stat.
TEST_P(Imposteurs, DuCodeSurUnSystemeDeFichiersFuse) {
  const std::string point = dossier_.sous("fuse");
  const std::string autre = dossier_.sous("autre");
  ASSERT_EQ(::mkdir(point.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(autre.c_str(), 0700), 0);
  const std::string bundleChange = test::bundleDuPairSigne(autre, application, nullptr);
  ASSERT_TRUE(test::changerUnOctetDuPair(bundleChange + "/Contents/MacOS/Mirune"));
  const auto octets = lireFichier(test::cheminDeLaBibliothequeImposteur());
  ASSERT_TRUE(octets && test::ecrireFichier(dossier_.sous("signe/imposteur.so"), *octets));
  ASSERT_TRUE(test::ecrireFichier(autre + "/imposteur.so", *octets));

  auto monte = test::SystemeFuseDeTest::monter(dossier_.sous("signe"), point, autre);
  if (const auto* manque = std::get_if<std::string>(&monte)) GTEST_SKIP() << *manque;
  const auto& fuse = std::get<std::unique_ptr<test::SystemeFuseDeTest>>(monte);
  const std::string surFuse = point + "/Mirune.app/Contents/MacOS/Mirune";
  {
    SCOPED_TRACE("a library on FUSE shown as owned by root");
    const auto pair = PairDeTest::lancer(executable_, prise(), std::nullopt,
                                         {"--projeter-code", point + "/imposteur.so"});
    ASSERT_TRUE(pair);
    refuse();
  }
  {
    SCOPED_TRACE("the bundle on FUSE");
    const auto pair = PairDeTest::lancer(surFuse, prise());
    ASSERT_TRUE(pair);
    refuse();
  }
  {
    SCOPED_TRACE("the bundle on FUSE, its bytes changed after a check, its stat the same");
    {
      const auto avant = PairDeTest::lancer(surFuse, prise());
      ASSERT_TRUE(avant);
      controlerUneFois();  // its files hashed, if the check takes them at all
    }
    ASSERT_TRUE(fuse->basculer());
    const auto pair = PairDeTest::lancer(surFuse, prise());
    ASSERT_TRUE(pair);
    refuse();
  }
}

// A bundle on tmpfs whose Info.plist the user maps shared and writable before the check,
// and changes through that mapping after it: the file's times do not move.
TEST_P(Imposteurs, UnFichierDuBundleChangeParUneProjectionPartagee) {
  std::error_code erreur;
  if (!std::filesystem::is_directory("/dev/shm", erreur)) {
    GTEST_SKIP() << "no tmpfs at /dev/shm on this machine";
  }
  std::string modele = "/dev/shm/mirune-imposteurs-XXXXXX";
  ASSERT_NE(::mkdtemp(modele.data()), nullptr);
  const std::string dossier = modele;
  const struct Nettoyage {
    std::string chemin;
    ~Nettoyage() { std::filesystem::remove_all(chemin); }
  } nettoyage{dossier};
  const std::string bundle = test::bundleDuPairSigne(dossier, application, nullptr);
  ASSERT_FALSE(bundle.empty());
  ASSERT_TRUE(donnerAUnUtilisateur(dossier));
  const std::string plist = bundle + "/Contents/Info.plist";
  const Descripteur fichier(::open(plist.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fichier.valide());
  struct stat etat {};
  ASSERT_EQ(::fstat(fichier.get(), &etat), 0);
  const auto taille = static_cast<std::size_t>(etat.st_size);
  void* projection = ::mmap(nullptr, taille, PROT_READ | PROT_WRITE, MAP_SHARED, fichier.get(), 0);
  ASSERT_NE(projection, MAP_FAILED);
  const struct Liberation {
    void* adresse;
    std::size_t taille;
    ~Liberation() { ::munmap(adresse, taille); }
  } liberation{projection, taille};
  // The first write through the mapping makes its page writable, and moves the file's times;
  // later writes to that page move nothing.
  auto* octets = static_cast<volatile char*>(projection);
  octets[taille / 2] = octets[taille / 2];
  // Let the files age past the hash memory's margin for recent changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto pair = PairDeTest::lancer(bundle + "/Contents/MacOS/Mirune", prise());
  ASSERT_TRUE(pair);
  const auto premiere = tenter(test::relie);
  ASSERT_FALSE(premiere.empty());
  EXPECT_EQ(premiere.front(), test::relie);
  octets[taille / 2] = static_cast<char>(octets[taille / 2] ^ 0x20);
  refuse();
}

TEST_P(Imposteurs, LaVraieApplicationEstAcceptee) {
  const auto vrai = this->vrai();
  ASSERT_TRUE(vrai);
  const auto textes = tenter(test::relie);
  ASSERT_FALSE(textes.empty());
  EXPECT_EQ(textes.front(), test::relie);
  EXPECT_EQ(std::find(textes.begin(), textes.end(), test::refuse), textes.end());
}

INSTANTIATE_TEST_SUITE_P(PidfdDuPair, Imposteurs, ::testing::Values(false, true),
                         [](const auto& parametre) {
                           return parametre.param ? "sansSoPeerPidfd" : "avecSoPeerPidfd";
                         });

}  // namespace
}  // namespace mirune
