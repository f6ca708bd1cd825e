/*
 * Parses the mirune-codesign command line and runs one of its two subcommands. executer picks the
 * subcommand from the first word, and lireArguments splits the remaining words into allowed
 * options and a single bundle path. signer then builds OptionsDeSignature from the options and
 * Info.plist and calls signerBundle, while verifier parses the requirement, picks a trust policy
 * and calls verifierBundle on a directory descriptor. Every path returns reussite, echec or usage,
 * with results on sortie and failures on erreurs; nothing is kept between calls.
 */
#include "tools/codesign/commande.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <limits>
#include <map>
#include <optional>

#include "mirune/version.h"
#include "platform/base/bundle.h"
#include "platform/base/descripteur.h"
#include "platform/base/fichiers.h"
#include "platform/signature/exigence.h"
#include "platform/signature/objets_openssl.h"
#include "platform/signature/politique_de_confiance.h"
#include "platform/signature/signature_bundle.h"

namespace mirune::codesign {
namespace {

// Printed alone after any usage error, and followed by description for -h or --help; the tests
// look for its "usage:" prefix.
constexpr const char* aide =
    "usage: mirune-codesign sign [--identifier ID] [--executable NAME]\n"
    "                            [--cert LEAF.pem --key KEY.pem [--chain INTERMEDIATES.pem]] "
    "BUNDLE\n"
    "       mirune-codesign verify --requirement TEXT [--trusted-roots ROOTS.pem] BUNDLE\n"
    "       mirune-codesign --help | --version\n";

constexpr const char* description =
    "\n"
    "Signs a bundle (X.app or X.appex) and verifies one with the code the Mirune Finder\n"
    "extension uses to check the application it talks to.\n"
    "\n"
    "sign      writes Contents/_CodeSignature/CodeDirectory (the identifier and the hashes\n"
    "          of the executable and of Contents/Info.plist), and with --cert and --key\n"
    "          Contents/_CodeSignature/CodeSignature (a detached CMS signature of it);\n"
    "          without them the signature is ad hoc, which only identifier clauses accept.\n"
    "  --identifier ID         the signed identifier (default: CFBundleIdentifier)\n"
    "  --executable NAME       Contents/MacOS/NAME (default: CFBundleExecutable)\n"
    "  --cert LEAF.pem         the signing certificate (extended key usage codeSigning)\n"
    "  --key KEY.pem           its unencrypted private key\n"
    "  --chain INTER.pem       intermediate certificates carried in the signature\n"
    "verify    checks that the bundle's signature is valid and satisfies a requirement\n"
    "          such as 'identifier \"cloud.mirune.bureau\" and anchor apple generic'.\n"
    "  --requirement TEXT      the requirement text\n"
    "  --trusted-roots R.pem   trust these roots instead of those built into the program\n"
    "-h, --help   this help\n"
    "--version    the version\n"
    "\n"
    "Exit status: 0 signed, or valid and satisfying the requirement; 1 not signed, not\n"
    "valid or not satisfying it; 2 a wrong command line.\n";

// Upper bound, in bytes, that lireFichier is given for every PEM file this command reads (1024 *
// 1024 = 1048576).
constexpr std::size_t taillePemMax = 1024 * 1024;

// "--name value" pairs, then exactly one bundle path.
struct Arguments {
  std::map<std::string, std::string> options;
  std::string bundle;
};

// Reads from index debut. A word starting with "--" must be in permises, must be followed by a
// value and may appear only once. Any other non-empty word is the bundle, which is allowed once.
// An unknown or repeated option, a missing value, an empty word, a second bundle or no bundle
// gives nullopt. For example, {"sign","--identifier","x","B"} with debut 1 gives options
// {--identifier: x} and bundle B.
std::optional<Arguments> lireArguments(const std::vector<std::string>& mots, std::size_t debut,
                                       const std::vector<std::string>& permises) {
  Arguments arguments;
  for (std::size_t i = debut; i < mots.size(); ++i) {
    const std::string& mot = mots[i];
    if (mot.starts_with("--")) {
      bool permise = false;
      for (const std::string& nom : permises) permise = permise || nom == mot;
      // i + 1 >= mots.size() rejects an option that is the last word, which keeps mots[++i] below
      // in range.
      if (!permise || i + 1 >= mots.size() || arguments.options.count(mot) != 0)
        return std::nullopt;
      // The next word is taken as the value as it stands, even if it starts with "--"; so
      // "--identifier BUNDLE" consumes the bundle, and the check below then fails.
      arguments.options[mot] = mots[++i];
    } else if (arguments.bundle.empty() && !mot.empty()) {
      arguments.bundle = mot;
    } else {
      return std::nullopt;
    }
  }
  if (arguments.bundle.empty()) return std::nullopt;
  return arguments;
}

// Gives the file's bytes as text, or nullopt whenever lireFichier gives nothing.
std::optional<std::string> lirePem(const std::string& chemin) {
  const auto octets = lireFichier(chemin, taillePemMax);
  if (!octets) return std::nullopt;
  return std::string(octets->begin(), octets->end());
}

// nullopt only when the file cannot be read; otherwise the result is whatever lireCertificatsPem
// makes of its text.
std::optional<std::vector<ossl::X509Ptr>> lireCertificats(const std::string& chemin) {
  const auto pem = lirePem(chemin);
  if (!pem) return std::nullopt;
  return lireCertificatsPem(*pem);
}

// An unencrypted private key: an encrypted one fails rather than prompting for a
// passphrase.
ossl::CleePtr lireCle(const std::string& chemin) {
  const auto pem = lirePem(chemin);
  if (!pem) return nullptr;
  // BIO_new_mem_buf takes an int length and reads pem's storage in place, so pem must stay alive
  // while lecteur is used, as it does within this function.
  ossl::BioPtr lecteur(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!lecteur) return nullptr;
  // The passphrase callback supplies no characters by returning 0, so decoding an encrypted key
  // yields a null key rather than blocking on input.
  ossl::CleePtr cle(PEM_read_bio_PrivateKey(
      lecteur.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  // Clears the OpenSSL error queue that a failed read leaves behind, so later OpenSSL calls start
  // with an empty queue.
  ERR_clear_error();
  return cle;
}

// Command-line options take precedence over Info.plist. A pairing mistake among --cert, --key and
// --chain gives usage. A missing bundle, identifier, executable or key material gives echec, as
// does a failing signerBundle. Without --cert the command never sets options.cle, and it reports
// the signature as ad hoc.
int signer(const Arguments& arguments, std::ostream& sortie, std::ostream& erreurs) {
  const auto option = [&](const char* nom) -> std::optional<std::string> {
    const auto trouvee = arguments.options.find(nom);
    if (trouvee == arguments.options.end()) return std::nullopt;
    return trouvee->second;
  };
  const auto bundle = Bundle::ouvrir(arguments.bundle);
  if (!bundle) {
    erreurs << "mirune-codesign: " << arguments.bundle
            << " is not a bundle folder (an absolute path)\n";
    return echec;
  }
  OptionsDeSignature options;
  // For example, with no --identifier and CFBundleIdentifier set to cloud.mirune.bureau, the
  // identifier is cloud.mirune.bureau; with neither it is "", and the check below then fails.
  options.identifiant = option("--identifier").value_or(bundle->identifiant().value_or(""));
  options.executable =
      option("--executable").value_or(bundle->valeurTexte("CFBundleExecutable").value_or(""));
  if (options.identifiant.empty() || options.executable.empty()) {
    erreurs
        << "mirune-codesign: no identifier or no executable: give --identifier and --executable, "
           "or set CFBundleIdentifier and CFBundleExecutable in Info.plist\n";
    return echec;
  }

  // cle must outlive the call to signerBundle, because options.cle is set to its address.
  CleDeSignature cle;
  const auto certificat = option("--cert");
  const auto cleprivee = option("--key");
  const auto chaine = option("--chain");
  // The has_value values differ exactly when one of --cert and --key is given without the other.
  if (certificat.has_value() != cleprivee.has_value() || (chaine && !certificat)) {
    erreurs << "mirune-codesign: --cert and --key go together (--chain with them)\n" << aide;
    return usage;
  }
  if (certificat) {
    auto feuille = lireCertificats(*certificat);
    cle.cle = lireCle(*cleprivee);
    // The leaf file must hold exactly one certificate, so a file of two certificates is refused; a
    // key file given as the certificate, or a certificate given as the key, fails here too.
    if (!feuille || feuille->size() != 1 || !cle.cle) {
      erreurs << "mirune-codesign: cannot read one certificate from " << *certificat
              << " and an unencrypted private key from " << *cleprivee << "\n";
      return echec;
    }
    cle.certificat = std::move(feuille->front());
    if (chaine) {
      auto intermediaires = lireCertificats(*chaine);
      if (!intermediaires) {
        erreurs << "mirune-codesign: cannot read the certificates of " << *chaine << "\n";
        return echec;
      }
      cle.intermediaires = std::move(*intermediaires);
    }
    options.cle = &cle;
  }

  std::string erreur;
  if (!signerBundle(bundle->chemin(), options, erreur)) {
    erreurs << "mirune-codesign: " << bundle->chemin() << ": " << erreur << "\n";
    return echec;
  }
  sortie << bundle->chemin() << ": signed " << (certificat ? "with a certificate" : "ad hoc")
         << " as " << options.identifiant << "\n";
  return reussite;
}

// A missing --requirement gives usage. An unparsable requirement, unreadable roots, an unopenable
// folder or any result other than valide gives echec.
int verifier(const Arguments& arguments, std::ostream& sortie, std::ostream& erreurs) {
  const auto texte = arguments.options.find("--requirement");
  if (texte == arguments.options.end()) {
    erreurs << "mirune-codesign: verify needs --requirement\n" << aide;
    return usage;
  }
  // A parse failure counts as echec, not usage, because the command line itself was well formed.
  const auto exigence = exigence::analyser(texte->second);
  if (!exigence) {
    erreurs << "mirune-codesign: the requirement does not parse\n";
    return echec;
  }
  // autres holds a policy built from --trusted-roots. politique may refer into it, so autres must
  // stay in scope until verifierBundle returns.
  std::optional<PolitiqueDeConfiance> autres;
  if (const auto racines = arguments.options.find("--trusted-roots");
      racines != arguments.options.end()) {
    auto certificats = lireCertificats(racines->second);
    // A file with no certificates is refused instead of yielding a policy that trusts nothing;
    // this includes a key file, as the tests pass.
    if (!certificats || certificats->empty()) {
      erreurs << "mirune-codesign: cannot read the certificates of " << racines->second << "\n";
      return echec;
    }
    autres.emplace(std::move(*certificats));
  }
  const PolitiqueDeConfiance& politique = autres ? *autres : PolitiqueDeConfiance::compilee();

  // O_PATH | O_DIRECTORY opens the folder only as a reference. A failed open is reported as
  // repertoireIllisible, and verifierBundle is not called.
  const Descripteur dossier(::open(arguments.bundle.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const Verification resultat =
      dossier.valide() ? verifierBundle(dossier.get(), std::nullopt, *exigence, politique)
                       : Verification::repertoireIllisible;
  if (resultat != Verification::valide) {
    erreurs << arguments.bundle << ": " << texteDeVerification(resultat) << "\n";
    return echec;
  }
  sortie << arguments.bundle << ": " << texteDeVerification(resultat) << "\n";
  return reussite;
}

}  // namespace

// Only the first word selects the action, so -h, --help and --version count only there. For
// example, "sign --help" is rejected by lireArguments as an unknown option and gives usage.
int executer(const std::vector<std::string>& arguments, std::ostream& sortie,
             std::ostream& erreurs) {
  if (arguments.empty()) {
    erreurs << aide;
    return usage;
  }
  if (arguments[0] == "-h" || arguments[0] == "--help") {
    sortie << aide << description;
    return reussite;
  }
  if (arguments[0] == "--version") {
    // MIRUNE_VERSION is joined to the surrounding literals at compile time, so it must expand to a
    // string literal.
    sortie << "mirune-codesign " MIRUNE_VERSION "\n";
    return reussite;
  }
  if (arguments[0] == "sign") {
    const auto lus =
        lireArguments(arguments, 1, {"--identifier", "--executable", "--cert", "--key", "--chain"});
    if (!lus) {
      erreurs << aide;
      return usage;
    }
    return signer(*lus, sortie, erreurs);
  }
  if (arguments[0] == "verify") {
    const auto lus = lireArguments(arguments, 1, {"--requirement", "--trusted-roots"});
    if (!lus) {
      erreurs << aide;
      return usage;
    }
    return verifier(*lus, sortie, erreurs);
  }
  // An unknown subcommand, such as "frobnicate", gives usage.
  erreurs << aide;
  return usage;
}

}  // namespace mirune::codesign
