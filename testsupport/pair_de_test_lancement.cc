/*
 * Starts listening test programs as children and builds application bundles around the listening
 * program. lancerProgramme is the only launcher: it ties the child's standard output to a pipe,
 * waits for a 'p' byte and keeps the read end. Later, the end of that pipe tells when the child
 * exec'd or exited, and the child's pidfd tells when it exited. Every wait goes through
 * lisibleAvantLeDelai, so a child that never answers fails the test after 30 seconds.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/adresse_de_prise.h"
#include "platform/base/fichiers.h"
#include "platform/signature/signature_bundle.h"
#include "testsupport/bundle_de_test.h"
#include "testsupport/dossier_temporaire.h"
#include "testsupport/pair_de_test.h"

namespace mirune::test {
namespace {

// Generous: only a broken child or test ever reaches it, and then the test fails instead
// of hanging.
constexpr int delaiMaxMs = 30'000;

// True only when fd becomes readable within the delay. poll is retried on EINTR, and a timeout or
// an error gives false.
bool lisibleAvantLeDelai(int fd) {
  pollfd attente{fd, POLLIN, 0};
  int pret;
  do {
    pret = ::poll(&attente, 1, delaiMaxMs);
  } while (pret < 0 && errno == EINTR);
  return pret == 1;
}

}  // namespace

// These paths are fixed at build time.
std::string cheminDuPairDeTest() { return MIRUNE_PAIR_DE_TEST; }
std::string cheminDeLImposteur() { return MIRUNE_IMPOSTEUR; }
std::string cheminDeLaBibliothequeImposteur() { return MIRUNE_IMPOSTEUR_PRELOAD; }

std::string construireBundleDuPair(const std::string& dossier, std::string_view nom,
                                   std::string_view identifiant, std::string_view executable) {
  const std::string bundle = dossier + "/" + std::string(nom) + ".app";
  const auto programme = lireFichier(cheminDuPairDeTest());
  const std::string cible = bundle + "/Contents/MacOS/" + std::string(executable);
  if (!programme) {
    ADD_FAILURE() << "cannot read " << cheminDuPairDeTest();
    return "";
  }
  // BundleDeTest writes the Info.plist with the identifier and the executable name. The program's
  // bytes are copied afterwards, and the copy is made executable with 0755.
  BundleDeTest(bundle)
      .identifiant(std::string(identifiant))
      .executable(std::string(executable))
      .ecrire();
  if (!ecrireFichier(cible, *programme)) return "";
  if (::chmod(cible.c_str(), 0755) != 0) {
    ADD_FAILURE() << "chmod " << cible << ": " << std::strerror(errno);
    return "";
  }
  return bundle;
}

std::string bundleDuPairSigne(const std::string& dossier, std::string_view identifiant,
                              const CleDeSignature* cle) {
  // The bundle's name and its executable are both "Mirune", and the same name goes to
  // signerBundle.
  const std::string bundle = construireBundleDuPair(dossier, "Mirune", identifiant, "Mirune");
  std::string erreur;
  EXPECT_TRUE(signerBundle(bundle, {std::string(identifiant), "Mirune", cle}, erreur)) << erreur;
  return bundle;
}

bool changerUnOctetDuPair(const std::string& chemin) {
  auto octets = lireFichier(chemin);
  if (!octets) return false;
  static constexpr std::string_view marque = "MIRUNE-PAIR-DE-TEST-OCTET-A-CHANGER";
  const std::string_view texte(reinterpret_cast<const char*>(octets->data()), octets->size());
  const std::size_t position = texte.find(marque);
  if (position == std::string_view::npos) return false;
  (*octets)[position + marque.size() - 1] ^= 0x20;
  return ecrireFichier(chemin, *octets);
}

std::unique_ptr<PairDeTest> PairDeTest::lancer(const std::string& executable,
                                               const std::string& prise, std::optional<uid_t> uid,
                                               const std::vector<std::string>& options) {
  // For example, uid 501 with option "--code-anonyme" gives the arguments: executable, prise,
  // "--uid", "501", "--code-anonyme".
  std::vector<std::string> arguments = {executable, prise};
  if (uid) {
    arguments.push_back("--uid");
    arguments.push_back(std::to_string(*uid));
  }
  arguments.insert(arguments.end(), options.begin(), options.end());
  return lancerProgramme(std::move(arguments), {}, prise);
}

std::unique_ptr<PairDeTest> PairDeTest::lancerProgramme(
    std::vector<std::string> arguments, const std::vector<std::string>& environnement,
    const std::string& prise) {
  int tube[2];
  if (::pipe2(tube, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PairDeTest> pair(new PairDeTest());
  pair->prise_ = prise;
  pair->sortie_ = Descripteur(tube[0]);
  Descripteur ecriture(tube[1]);

  const std::string executable = arguments.at(0);
  // The given "NAME=value" entries come first, followed by a copy of the whole environment of the
  // test process.
  std::vector<std::string> variables = environnement;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.emplace_back(*variable);
  }
  auto lance = Processus::lancer({.programme = executable,
                                  .arguments = std::move(arguments),
                                  .environnement = std::move(variables),
                                  .redirections = {{STDOUT_FILENO, ecriture.get()}}});
  // The parent closes its copy of the write end, so the pipe's end of file comes only from the
  // child. Without this, attendreFinDuProgramme would never read 0.
  ecriture.fermer();
  if (const auto* echec = std::get_if<ErreurDeLancement>(&lance)) {
    ADD_FAILURE() << "lancer " << executable << ": " << std::strerror(echec->numero);
    return nullptr;
  }
  pair->processus_ = std::move(std::get<std::unique_ptr<Processus>>(lance));

  char pret = 0;
  ssize_t n = -1;
  if (lisibleAvantLeDelai(pair->sortie_.get())) {
    do {
      n = ::read(pair->sortie_.get(), &pret, 1);
    } while (n < 0 && errno == EINTR);
  }
  // A timeout, end of file or any byte other than 'p' fails the test. The unique_ptr then destroys
  // the object, and the child with it.
  if (n != 1 || pret != 'p') {
    ADD_FAILURE() << executable << " did not start listening";
    return nullptr;
  }
  return pair;
}

Descripteur PairDeTest::connecter() const {
  const auto adresse = AdresseDePrise::de(prise_);
  Descripteur prise(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Fails the same way when the socket path does not parse into an address, the socket cannot be
  // made or connect is refused.
  if (!std::holds_alternative<AdresseDePrise>(adresse) || !prise.valide() ||
      ::connect(prise.get(), std::get<AdresseDePrise>(adresse).get(),
                std::get<AdresseDePrise>(adresse).longueur()) != 0) {
    ADD_FAILURE() << "connect " << prise_ << ": " << std::strerror(errno);
    return Descripteur{};
  }
  return prise;
}

// The connection is closed when the function returns, right after its single byte is sent.
bool PairDeTest::commander(char ordre) const {
  const Descripteur prise = connecter();
  return prise.valide() && ::send(prise.get(), &ordre, 1, MSG_NOSIGNAL) == 1;
}

bool PairDeTest::attendreFinDuProgramme() {
  if (!lisibleAvantLeDelai(sortie_.get())) {
    ADD_FAILURE() << "the child neither exec'd nor exited";
    return false;
  }
  char octet;
  ssize_t n;
  do {
    n = ::read(sortie_.get(), &octet, 1);
  } while (n < 0 && errno == EINTR);
  // Only end of file counts as success. A byte read instead means the child wrote more output, and
  // the result is false.
  return n == 0;
}

bool PairDeTest::attendreSortie(bool recolter) {
  if (!lisibleAvantLeDelai(processus_->pidfd())) {
    ADD_FAILURE() << "the child did not exit";
    return false;
  }
  // Without recolter, true once the pidfd is readable, and the child stays a zombie until the
  // object is destroyed.
  return !recolter || processus_->recolter().has_value();
}

}  // namespace mirune::test
