// Impostors of the application against the link's real connection attempt, with real
// processes and the production code-signing service: the genuine application's signed
// executable made to stand for an attacker, or run under someone else's control, or with
// foreign code in it. Each is refused, and neither the gesture entrusted beforehand nor
// any line of the attacker gets through; the genuine application alone is accepted. The
// whole table runs twice: with the socket's pidfd (SO_PEERPIDFD), and as on kernels
// without it.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "link/banc_du_lien_test.h"
#include "link/lien.h"
#include "platform/base/fichiers.h"
#include "platform/signature/pair_verifie.h"
#include "platform/signature/signature_linux.h"
#include "testsupport/dossier_temporaire.h"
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
  std::unique_ptr<PairDeTest> execDuVrai(bool traceMoi) {
    std::vector<std::string> arguments = {test::cheminDeLImposteur(), prise(), journal(),
                                          executable_};
    if (traceMoi) arguments.push_back("--trace-moi");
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

  test::DossierTemporaire dossier_;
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
  };
  for (const auto& un : cas) {
    SCOPED_TRACE(un.cas);
    ::unlink(journal().c_str());
    const auto imposteur = un.lancer(*this);
    ASSERT_TRUE(imposteur);
    const auto textes = tenter(test::refuse);
    EXPECT_NE(std::find(textes.begin(), textes.end(), test::refuse), textes.end());
    for (const std::string& texte : textes) {
      EXPECT_FALSE(texte.starts_with("poussee")) << "a line of the impostor was read: " << texte;
    }
    // What reached the impostor: nothing but the state request, if anything.
    const auto recu = lireFichier(journal());
    const std::string texte = recu ? std::string(recu->begin(), recu->end()) : "";
    EXPECT_EQ(texte.find("copier-lien"), std::string::npos) << texte;
  }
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
