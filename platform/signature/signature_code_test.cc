// The code-signing service against real peers: signed bundles whose executable runs as a
// child process listening on a Unix socket. Each check connects, takes the token and
// makes the three calls the link makes.
#include "platform/signature/signature_code.h"

#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/fichiers.h"
#include "platform/signature/jeton_pair.h"
#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/signature_bundle.h"
#include "platform/signature/signature_linux.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pair_de_test.h"
#include "testsupport/pki_de_test.h"
#include "testsupport/signature_factice.h"

namespace mirune {
namespace {

using test::Certifie;
using test::OptionsDeCertificat;
using test::PairDeTest;
using test::PkiDeTest;

constexpr int pasDeJeton = 1;  // not a status of the service: lireJetonDuPair gave nothing

using test::exigenceDeDiffusion;
using test::exigenceDeMiseAuPoint;
constexpr std::string_view application = "cloud.mirune.bureau";
constexpr std::string_view applicationDeMiseAuPoint = "cloud.mirune.bureau.mise-au-point";

int descripteursOuverts() {
  DIR* flux = ::opendir("/proc/self/fd");
  if (flux == nullptr) return -1;
  int nombre = 0;
  while (const dirent* entree = ::readdir(flux)) {
    if (entree->d_name[0] != '.') ++nombre;
  }
  ::closedir(flux);
  return nombre - 1;  // the folder's own descriptor
}

// The check as the link makes it, stopping at the first refusal.
int controler(ServiceDeSignature& service, int prise, std::string_view exigence) {
  const auto jeton = lireJetonDuPair(prise);
  if (!jeton) return pasDeJeton;
  std::unique_ptr<CodeInvite> code;
  if (const int statut = service.copierInvite(*jeton, code); statut != statut::ok) return statut;
  std::unique_ptr<Exigence> analysee;
  if (const int statut = service.creerExigence(exigence, analysee); statut != statut::ok)
    return statut;
  return service.verifierValidite(*code, *analysee);
}

class SignatureDuPair : public test::AvecDeuxAutorites {
 protected:
  void SetUp() override { service_ = std::make_shared<SignatureLinux>(pki_->politique()); }

  // A bundle of the listening program, signed with that identifier (ad hoc when `cle` is
  // nullptr), in a folder of its own.
  std::string bundleSigne(std::string_view identifiant, const CleDeSignature* cle) {
    return test::bundleDuPairSigne(dossier_.sous("b" + std::to_string(++bundles_)), identifiant,
                                   cle);
  }

  std::unique_ptr<PairDeTest> lancer(const std::string& bundle,
                                     std::optional<uid_t> uid = std::nullopt) {
    return PairDeTest::lancer(bundle + "/Contents/MacOS/Mirune",
                              dossier_.sous("p" + std::to_string(++prises_) + ".sock"), uid);
  }

  // Runs the check against a peer started from the bundle, and checks that no
  // descriptor outlives it.
  int controlerLePair(const std::string& bundle, std::string_view exigence) {
    const auto pair = lancer(bundle);
    if (!pair) return -1;
    const int avant = descripteursOuverts();
    int statut;
    {
      const Descripteur prise = pair->connecter();
      statut = controler(*service_, prise.get(), exigence);
    }
    EXPECT_EQ(descripteursOuverts(), avant) << "a descriptor outlived the check";
    return statut;
  }

  test::DossierTemporaire dossier_;
  std::shared_ptr<ServiceDeSignature> service_;
  int bundles_ = 0;
  int prises_ = 0;
};

// Signers: ad hoc or a certificate chain, each in the debug and the release form, the
// identifier being the one the form names unless the case says otherwise.
TEST_F(SignatureDuPair, SignatairesEtExigences) {
  const auto feuilleAvec = [](void (*changer)(OptionsDeCertificat&), const Certifie& emetteur) {
    OptionsDeCertificat options = test::optionsDeFeuille();
    changer(options);
    return test::emettre(options, &emetteur);
  };
  OptionsDeCertificat sansMarqueur = test::optionsDIntermediaire();
  sansMarqueur.marqueurIntermediaire = false;
  const Certifie intermediaireSansMarqueur = test::emettre(sansMarqueur, &pki_->racine);
  CleDeSignature viaSansMarqueur;
  {
    const Certifie feuille = test::emettre(test::optionsDeFeuille(), &intermediaireSansMarqueur);
    viaSansMarqueur.certificat = ossl::referencer(feuille.certificat.get());
    viaSansMarqueur.cle.reset(feuille.cle.get());
    EVP_PKEY_up_ref(feuille.cle.get());
    viaSansMarqueur.intermediaires.push_back(
        ossl::referencer(intermediaireSansMarqueur.certificat.get()));
  }

  struct Cas {
    const char* nom;
    std::optional<CleDeSignature> cle;  // nothing: ad hoc
    bool bonIdentifiant;
    bool miseAuPoint;  // accepted by the debug form
    bool diffusion;    // accepted by the release form
  };
  std::vector<Cas> cas;
  cas.push_back({"ad hoc, right identifier", std::nullopt, true, true, false});
  cas.push_back({"ad hoc, wrong identifier", std::nullopt, false, false, false});
  cas.push_back({"good chain", pki_->cleDeSignature(), true, true, true});
  cas.push_back({"good chain, wrong identifier", pki_->cleDeSignature(), false, false, false});
  cas.push_back({"other OU",
                 pki_->cleDeSignature(feuilleAvec(
                     [](OptionsDeCertificat& o) { o.unite = "AUTRE12345"; }, pki_->intermediaire)),
                 true, true, false});
  cas.push_back({"no OU",
                 pki_->cleDeSignature(feuilleAvec([](OptionsDeCertificat& o) { o.unite.clear(); },
                                                  pki_->intermediaire)),
                 true, true, false});
  cas.push_back(
      {"leaf without its marker",
       pki_->cleDeSignature(feuilleAvec([](OptionsDeCertificat& o) { o.marqueurFeuille = false; },
                                        pki_->intermediaire)),
       true, true, false});
  cas.push_back({"intermediate without its marker", std::move(viaSansMarqueur), true, true, false});
  cas.push_back({"chain to an untrusted root", autrePki_->cleDeSignature(), true, false, false});
  cas.push_back({"expired leaf",
                 pki_->cleDeSignature(feuilleAvec([](OptionsDeCertificat& o) { o.expire = true; },
                                                  pki_->intermediaire)),
                 true, false, false});
  cas.push_back(
      {"no codeSigning usage",
       pki_->cleDeSignature(feuilleAvec([](OptionsDeCertificat& o) { o.signatureDeCode = false; },
                                        pki_->intermediaire)),
       true, false, false});

  for (const Cas& un : cas) {
    for (const bool miseAuPoint : {true, false}) {
      const std::string_view attendu = miseAuPoint ? applicationDeMiseAuPoint : application;
      const std::string exigence =
          miseAuPoint ? exigenceDeMiseAuPoint(attendu) : exigenceDeDiffusion(attendu);
      const std::string bundle = bundleSigne(un.bonIdentifiant ? attendu : "cloud.mirune.autre",
                                             un.cle ? &*un.cle : nullptr);
      const bool accepte = miseAuPoint ? un.miseAuPoint : un.diffusion;
      EXPECT_EQ(controlerLePair(bundle, exigence), accepte ? statut::ok : statut::nonSatisfaite)
          << un.nom << (miseAuPoint ? ", debug form" : ", release form");
    }
  }
}

TEST_F(SignatureDuPair, SansSignatureRefuse) {
  const std::string bundle =
      test::construireBundleDuPair(dossier_.sous("nu"), "Mirune", application, "Mirune");
  EXPECT_EQ(controlerLePair(bundle, exigenceDeMiseAuPoint(application)), statut::nonSatisfaite);
}

// One byte changed after signing, before the peer starts (a running executable cannot be
// written). In the code directory, a letter of the identifier: the text still reads.
TEST_F(SignatureDuPair, UnOctetChangeRefuse) {
  const CleDeSignature cle = pki_->cleDeSignature();
  const struct {
    const char* fichier;
    std::optional<std::size_t> position;  // the middle when absent
  } cas[] = {
      {"Contents/MacOS/Mirune", {}},
      {"Contents/Info.plist", {}},
      {"Contents/_CodeSignature/CodeDirectory", 35},
      {"Contents/_CodeSignature/CodeSignature", {}},
  };
  for (const auto& un : cas) {
    const std::string bundle = bundleSigne(application, &cle);
    ASSERT_EQ(controlerLePair(bundle, exigenceDeDiffusion(application)), statut::ok);
    const std::string chemin = bundle + "/" + un.fichier;
    if (!un.position && std::string_view(un.fichier).ends_with("Mirune")) {
      ASSERT_TRUE(test::changerUnOctetDuPair(chemin));
    } else {
      auto octets = lireFichier(chemin);
      ASSERT_TRUE(octets.has_value());
      (*octets)[un.position.value_or(octets->size() / 2)] ^= 0x01;
      ASSERT_TRUE(test::ecrireFichier(chemin, *octets));
    }
    EXPECT_EQ(controlerLePair(bundle, exigenceDeDiffusion(application)), statut::nonSatisfaite)
        << un.fichier;
  }
}

TEST_F(SignatureDuPair, UneExigenceIllisibleRefuseTout) {
  const CleDeSignature cle = pki_->cleDeSignature();
  const std::string bundle = bundleSigne(application, &cle);
  for (const std::string& texte :
       {std::string(""), std::string("identifier cloud.mirune.bureau"),
        exigenceDeDiffusion(application) + " and", std::string("anchor apple"),
        exigenceDeMiseAuPoint(application) + " or cdhash H\"00\"",
        "(" + exigenceDeMiseAuPoint(application)}) {
    EXPECT_EQ(controlerLePair(bundle, texte), statut::exigenceInvalide) << texte;
  }
}

// The production service trusts only the roots compiled in (none by default): a chain
// to the test root is not valid there, while ad-hoc code still satisfies an identifier.
TEST_F(SignatureDuPair, LaPolitiqueDeProductionRefuseLaRacineDeTest) {
  const ObjetDuProcessus<ServiceDeSignature>::Remplacement enProduction(
      serviceDeSignatureDuProcessus(), nullptr);
  ServiceDeSignature& production = *serviceDeSignature();
  EXPECT_FALSE(PolitiqueDeConfiance::compilee().estUneRacine(pki_->racine.certificat.get()));

  const CleDeSignature cle = pki_->cleDeSignature();
  const std::string signe = bundleSigne(application, &cle);
  const std::string adhoc = bundleSigne(application, nullptr);
  const auto pairSigne = lancer(signe);
  const auto pairAdhoc = lancer(adhoc);
  ASSERT_TRUE(pairSigne && pairAdhoc);
  const Descripteur versSigne = pairSigne->connecter();
  const Descripteur versAdhoc = pairAdhoc->connecter();

  EXPECT_EQ(controler(*service_, versSigne.get(), exigenceDeDiffusion(application)), statut::ok);
  EXPECT_EQ(controler(production, versSigne.get(), exigenceDeDiffusion(application)),
            statut::nonSatisfaite);
  EXPECT_EQ(controler(production, versSigne.get(), exigenceDeMiseAuPoint(application)),
            statut::nonSatisfaite);
  EXPECT_EQ(controler(production, versAdhoc.get(), exigenceDeMiseAuPoint(application)), statut::ok);
  EXPECT_EQ(controler(production, versAdhoc.get(), exigenceDeDiffusion(application)),
            statut::nonSatisfaite);
}

// The peer exits after its token was taken: before the guest is looked up, or between
// that and the validity check; reaped or still a zombie.
TEST_F(SignatureDuPair, UnPairMortEstRefuse) {
  const std::string bundle = bundleSigne(applicationDeMiseAuPoint, nullptr);
  const std::string exigence = exigenceDeMiseAuPoint(applicationDeMiseAuPoint);
  for (const bool avantLInvite : {true, false}) {
    for (const bool recolte : {true, false}) {
      SCOPED_TRACE(std::string(avantLInvite ? "before" : "after") + " the guest, " +
                   (recolte ? "reaped" : "zombie"));
      const auto pair = lancer(bundle);
      ASSERT_TRUE(pair);
      const int avant = descripteursOuverts();
      {
        const Descripteur prise = pair->connecter();
        const auto jeton = lireJetonDuPair(prise.get());
        ASSERT_TRUE(jeton.has_value());
        std::unique_ptr<Exigence> analysee;
        ASSERT_EQ(service_->creerExigence(exigence, analysee), statut::ok);
        const auto mourir = [&] {
          ASSERT_TRUE(pair->commander('x'));
          ASSERT_TRUE(pair->attendreSortie(recolte));
        };
        std::unique_ptr<CodeInvite> code;
        if (avantLInvite) {
          mourir();
          EXPECT_EQ(service_->copierInvite(*jeton, code), statut::introuvable);
        } else {
          ASSERT_EQ(service_->copierInvite(*jeton, code), statut::ok);
          ASSERT_EQ(service_->verifierValidite(*code, *analysee), statut::ok);
          mourir();
          EXPECT_EQ(service_->verifierValidite(*code, *analysee), statut::nonSatisfaite);
        }
      }
      EXPECT_EQ(descripteursOuverts(), avant);
    }
  }
}

// The peer exec()s the very same signed executable between the guest look-up and the
// validity check: same pid, same executable file, same bytes. Only the exec fence sees it.
TEST_F(SignatureDuPair, UnPairQuiExecPendantLeControleEstRefuse) {
  const std::string bundle = bundleSigne(applicationDeMiseAuPoint, nullptr);
  const auto pair = lancer(bundle);
  ASSERT_TRUE(pair);
  const Descripteur prise = pair->connecter();
  const auto jeton = lireJetonDuPair(prise.get());
  ASSERT_TRUE(jeton.has_value());
  std::unique_ptr<Exigence> analysee;
  ASSERT_EQ(service_->creerExigence(exigenceDeMiseAuPoint(applicationDeMiseAuPoint), analysee),
            statut::ok);
  std::unique_ptr<CodeInvite> code;
  ASSERT_EQ(service_->copierInvite(*jeton, code), statut::ok);
  ASSERT_EQ(service_->verifierValidite(*code, *analysee), statut::ok);

  ASSERT_TRUE(pair->commander('e'));
  ASSERT_TRUE(pair->attendreFinDuProgramme());
  EXPECT_EQ(::kill(pair->pid(), 0), 0) << "still running, under the same pid";
  EXPECT_EQ(service_->verifierValidite(*code, *analysee), statut::nonSatisfaite);

  // A new look-up sees the new program: the same bundle, valid again.
  std::unique_ptr<CodeInvite> apres;
  ASSERT_EQ(service_->copierInvite(*jeton, apres), statut::ok);
  EXPECT_EQ(service_->verifierValidite(*apres, *analysee), statut::ok);
}

// A signed peer that is not running on its own, or runs code that was not signed: stopped,
// traced, with an anonymous executable page, with one page of its code changed in memory.
// Each is refused when the guest is looked up, and again when it happens after that.
TEST_F(SignatureDuPair, UnPairSousEmpriseOuAvecDuCodeEtrangerEstRefuse) {
  const std::string bundle = bundleSigne(applicationDeMiseAuPoint, nullptr);
  const std::string exigence = exigenceDeMiseAuPoint(applicationDeMiseAuPoint);
  // Signals arrive later: each waits until the child (ours) has stopped or gone on.
  const auto arreter = [](pid_t pid) {
    siginfo_t info{};
    return ::kill(pid, SIGSTOP) == 0 &&
           ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED) == 0;
  };
  const auto reprendre = [](pid_t pid) {
    siginfo_t info{};
    return ::kill(pid, SIGCONT) == 0 &&
           ::waitid(P_PID, static_cast<id_t>(pid), &info, WCONTINUED) == 0;
  };
  // PTRACE_SEIZE attaches without stopping: traced, still running.
  const auto tracer = [](pid_t pid) { return ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0; };
  const auto detacher = [](pid_t pid) {
    // A seized tracee must be stopped to be detached.
    if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) return false;
    int etat = 0;
    if (::waitpid(pid, &etat, __WALL) != pid) return false;
    return ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
  };
  const struct {
    const char* cas;
    std::vector<std::string> options;
    bool (*emprise)(pid_t);  // done to the running peer; nullptr: started that way
    bool (*liberer)(pid_t);
  } cas[] = {
      {"stopped", {}, +arreter, +reprendre},
      {"traced", {}, +tracer, +detacher},
      {"anonymous executable page", {"--code-anonyme"}, nullptr, nullptr},
      {"code page changed in memory", {"--page-modifiee"}, nullptr, nullptr},
  };
  for (const auto& un : cas) {
    SCOPED_TRACE(un.cas);
    const auto pair = PairDeTest::lancer(bundle + "/Contents/MacOS/Mirune",
                                         dossier_.sous("p" + std::to_string(++prises_) + ".sock"),
                                         std::nullopt, un.options);
    ASSERT_TRUE(pair);
    const Descripteur prise = pair->connecter();
    const auto jeton = lireJetonDuPair(prise.get());
    ASSERT_TRUE(jeton.has_value());
    std::unique_ptr<Exigence> analysee;
    ASSERT_EQ(service_->creerExigence(exigence, analysee), statut::ok);
    std::unique_ptr<CodeInvite> code;
    if (un.emprise == nullptr) {
      EXPECT_EQ(service_->copierInvite(*jeton, code), statut::introuvable);
      continue;
    }
    ASSERT_TRUE(un.emprise(pair->pid()));
    EXPECT_EQ(service_->copierInvite(*jeton, code), statut::introuvable);
    ASSERT_TRUE(un.liberer(pair->pid()));
    ASSERT_EQ(service_->copierInvite(*jeton, code), statut::ok) << "on its own again";
    ASSERT_TRUE(un.emprise(pair->pid()));
    EXPECT_EQ(service_->verifierValidite(*code, *analysee), statut::nonSatisfaite);
    ASSERT_TRUE(un.liberer(pair->pid()));
    EXPECT_EQ(service_->verifierValidite(*code, *analysee), statut::ok);
  }
}

// Outside any bundle, or inside a signed bundle that is not an application (an extension's
// .appex): only an application's code answers for the application.
TEST_F(SignatureDuPair, UnExecutableHorsDUnBundleEstIntrouvable) {
  const auto pair = PairDeTest::lancer(test::cheminDuPairDeTest(), dossier_.sous("nu.sock"));
  ASSERT_TRUE(pair);
  const Descripteur prise = pair->connecter();
  EXPECT_EQ(controler(*service_, prise.get(), exigenceDeMiseAuPoint(application)),
            statut::introuvable);

  const std::string app = bundleSigne(application, nullptr);
  const std::string appex = app + "ex";
  ASSERT_EQ(::rename(app.c_str(), appex.c_str()), 0);
  const auto enExtension = lancer(appex);
  ASSERT_TRUE(enExtension);
  const Descripteur autrePrise = enExtension->connecter();
  EXPECT_EQ(controler(*service_, autrePrise.get(), exigenceDeMiseAuPoint(application)),
            statut::introuvable);
}

// The executable is replaced on disk while the peer runs (same bytes, new file): what
// runs is no longer the bundle's executable.
TEST_F(SignatureDuPair, UnExecutableRemplaceSurLeDisqueEstIntrouvable) {
  const std::string bundle = bundleSigne(application, nullptr);
  const auto pair = lancer(bundle);
  ASSERT_TRUE(pair);
  const std::string executable = bundle + "/Contents/MacOS/Mirune";
  const auto octets = lireFichier(executable);
  ASSERT_TRUE(octets.has_value());
  ASSERT_TRUE(test::ecrireFichier(executable + ".nouveau", *octets));
  ASSERT_EQ(::rename((executable + ".nouveau").c_str(), executable.c_str()), 0);

  const Descripteur prise = pair->connecter();
  EXPECT_EQ(controler(*service_, prise.get(), exigenceDeMiseAuPoint(application)),
            statut::introuvable);
}

// A token whose bytes describe another process than its pidfd names.
TEST_F(SignatureDuPair, UnJetonIncoherentEstRefuse) {
  const std::string bundle = bundleSigne(application, nullptr);
  const auto a = lancer(bundle);
  const auto b = lancer(bundle);
  ASSERT_TRUE(a && b);
  const Descripteur versA = a->connecter(), versB = b->connecter();
  auto jeton = lireJetonDuPair(versA.get());
  auto autre = lireJetonDuPair(versB.get());
  ASSERT_TRUE(jeton && autre);
  std::unique_ptr<CodeInvite> code;
  ASSERT_EQ(service_->copierInvite(*jeton, code), statut::ok);
  jeton->pidfd = std::move(autre->pidfd);
  EXPECT_EQ(service_->copierInvite(*jeton, code), statut::introuvable);
  EXPECT_EQ(service_->copierInvite(JetonDAudit{}, code), statut::introuvable);
}

// One service, checks from several threads at once (the link's queue is one of them;
// tests and tools may run others). The first checks start together: that is when
// OpenSSL fills the caches of the certificates a verification uses.
TEST_F(SignatureDuPair, PlusieursControlesEnMemeTemps) {
  const CleDeSignature cle = pki_->cleDeSignature();
  const std::string bundle = bundleSigne(application, &cle);
  const auto pair = lancer(bundle);
  ASSERT_TRUE(pair);
  constexpr int nombreDeFils = 4;
  std::latch depart(nombreDeFils);
  std::vector<std::thread> fils;
  std::atomic<int> acceptes{0};
  for (int i = 0; i < nombreDeFils; ++i) {
    fils.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        const Descripteur prise = pair->connecter();
        if (j == 0) depart.arrive_and_wait();
        if (controler(*service_, prise.get(), exigenceDeDiffusion(application)) == statut::ok) {
          ++acceptes;
        }
      }
    });
  }
  for (std::thread& fil : fils) fil.join();
  EXPECT_EQ(acceptes.load(), 20);
}

TEST_F(SignatureDuPair, DesObjetsDUnAutreServiceNeSontPasValides) {
  struct Autre final : CodeInvite, Exigence {};
  const Autre autre;
  const std::string bundle = bundleSigne(application, nullptr);
  const auto pair = lancer(bundle);
  ASSERT_TRUE(pair);
  const Descripteur prise = pair->connecter();
  const auto jeton = lireJetonDuPair(prise.get());
  ASSERT_TRUE(jeton);
  std::unique_ptr<CodeInvite> code;
  std::unique_ptr<Exigence> analysee;
  ASSERT_EQ(service_->copierInvite(*jeton, code), statut::ok);
  ASSERT_EQ(service_->creerExigence(exigenceDeMiseAuPoint(application), analysee), statut::ok);
  EXPECT_EQ(service_->verifierValidite(*code, *analysee), statut::ok);
  EXPECT_EQ(service_->verifierValidite(autre, *analysee), statut::nonSatisfaite);
  EXPECT_EQ(service_->verifierValidite(*code, autre), statut::nonSatisfaite);
}

// A check holds the service it began with: replacing the process-wide one meanwhile, and
// releasing the replacement, neither races with the check nor frees the service under it.
TEST(ServiceDuProcessus, SeRemplacePendantQuUneVerificationLeTient) {
  std::atomic<bool> fin{false};
  std::thread verification([&fin] {
    while (!fin) {
      const std::shared_ptr<ServiceDeSignature> service = serviceDeSignature();
      std::unique_ptr<Exigence> exigence;
      EXPECT_EQ(service->creerExigence("identifier \"cloud.mirune.bureau\"", exigence), statut::ok);
    }
  });
  for (int i = 0; i < 500; ++i) {
    const test::ServiceInstalle installe{std::make_shared<test::SignatureFactice>()};
  }
  fin = true;
  verification.join();
  EXPECT_EQ(serviceDeSignature(), serviceDeSignatureDuProcessus().production());
}

}  // namespace
}  // namespace mirune
