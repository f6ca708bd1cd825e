/*
 * Builds the test authority with OpenSSL: emettre makes a fresh P-256 key and hands it to remplir,
 * which fills in serial, validity, subject, issuer and extensions in that order and then signs
 * with the issuer's key. PkiDeTest::creer chains three emettre calls, root, intermediate and leaf,
 * each issued by the one before. The signing key, trust policy and PEM helpers only share
 * references to what creer produced. The two fixtures keep one PkiDeTest per suite in static
 * pointers that they create in SetUpTestSuite and delete in TearDownTestSuite.
 */
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/pki_de_test.h"

namespace mirune::test {
namespace {

// Shared by every certificate in the process and incremented per call to remplir, so serials never
// repeat, even across two authorities.
std::atomic<std::uint64_t> numeroDeSerie{1};

// Parses a text value such as "critical,CA:TRUE" into the extension for `nid` and appends it at
// the end (-1). X509_add_ext keeps its own copy, so the parsed extension is freed whether or not
// the add succeeded.
bool ajouter(X509* certificat, X509V3_CTX& contexte, int nid, const char* valeur) {
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &contexte, nid, valeur);
  if (extension == nullptr) return false;
  const bool ajoutee = X509_add_ext(certificat, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ajoutee;
}

// A non-critical extension whose value is the DER of NULL (05 00), as the markers are.
bool ajouterMarqueur(X509* certificat, std::string_view oid) {
  // With no_name set to 1, OBJ_txt2obj accepts only the dotted numeric form, not a short or long
  // name.
  const std::string texte(oid);
  const ossl::ObjetAsn1Ptr objet(OBJ_txt2obj(texte.c_str(), 1));
  ASN1_OCTET_STRING* valeur = ASN1_OCTET_STRING_new();
  static constexpr unsigned char nul[] = {0x05, 0x00};
  bool ajoutee = false;
  if (objet && valeur != nullptr && ASN1_OCTET_STRING_set(valeur, nul, sizeof nul) == 1) {
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, objet.get(), 0, valeur);
    ajoutee = extension != nullptr && X509_add_ext(certificat, extension, -1) == 1;
    X509_EXTENSION_free(extension);
  }
  // The extension holds its own copy of the two bytes, so the octet string is freed on every path.
  ASN1_OCTET_STRING_free(valeur);
  return ajoutee;
}

bool nommer(X509_NAME* nom, const char* champ, const std::string& valeur) {
  // An empty field adds nothing, which is how OU and O are left out of authorities' subjects.
  if (valeur.empty()) return true;
  return X509_NAME_add_entry_by_txt(nom, champ, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(valeur.c_str()), -1, -1,
                                    0) == 1;
}

bool remplir(X509* certificat, EVP_PKEY* cle, const OptionsDeCertificat& options,
             const Certifie* emetteur) {
  // Without `expire` the validity runs from one day ago to 30 days ahead. With it, it runs from
  // three days ago to one day ago, so it is already over.
  const long jour = 24 * 60 * 60;
  if (X509_set_version(certificat, X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificat), numeroDeSerie++) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificat), options.expire ? -3 * jour : -jour) ==
          nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificat), options.expire ? -jour : 30 * jour) ==
          nullptr ||
      X509_set_pubkey(certificat, cle) != 1) {
    return false;
  }
  X509_NAME* sujet = X509_get_subject_name(certificat);
  if (!nommer(sujet, "CN", options.nomCommun) || !nommer(sujet, "OU", options.unite) ||
      !nommer(sujet, "O", options.organisation)) {
    return false;
  }
  // A self-signed certificate is its own issuer, so its subject must already be set here, because
  // it is copied as the issuer name.
  X509* signataire = emetteur != nullptr ? emetteur->certificat.get() : certificat;
  if (X509_set_issuer_name(certificat, X509_get_subject_name(signataire)) != 1) return false;

  X509V3_CTX contexte;
  // The subject key identifier "hash" is computed from the public key set above. keyid:always
  // copies the issuer's subject key identifier, which every certificate from remplir carries.
  X509V3_set_ctx(&contexte, signataire, certificat, nullptr, nullptr, 0);
  // Leaves get CA:FALSE and the self-signed root an unlimited path. An issued authority gets
  // pathlen:0, so no further authority may sit below the intermediate.
  const char* contraintes = !options.autorite     ? "critical,CA:FALSE"
                            : emetteur == nullptr ? "critical,CA:TRUE"
                                                  : "critical,CA:TRUE,pathlen:0";
  bool bon =
      ajouter(certificat, contexte, NID_basic_constraints, contraintes) &&
      ajouter(certificat, contexte, NID_key_usage,
              options.autorite ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
      ajouter(certificat, contexte, NID_subject_key_identifier, "hash");
  if (bon && emetteur != nullptr) {
    bon = ajouter(certificat, contexte, NID_authority_key_identifier, "keyid:always");
  }
  if (bon && options.signatureDeCode) {
    bon = ajouter(certificat, contexte, NID_ext_key_usage, "critical,codeSigning");
  }
  if (bon && options.marqueurIntermediaire)
    bon = ajouterMarqueur(certificat, oidMarqueurIntermediaire);
  if (bon && options.marqueurFeuille) bon = ajouterMarqueur(certificat, oidMarqueurFeuille);
  // Signed by the issuer's key, or by the new key itself when self-signed. X509_sign returns the
  // signature size, so only a positive value is success.
  EVP_PKEY* cleDuSignataire = emetteur != nullptr ? emetteur->cle.get() : cle;
  return bon && X509_sign(certificat, cleDuSignataire, EVP_sha256()) > 0;
}

}  // namespace

// On any OpenSSL failure the first queued error code is reported and the queue cleared, so later
// tests do not see stale errors. The result is then an empty Certifie with both pointers null.
Certifie emettre(const OptionsDeCertificat& options, const Certifie* emetteur) {
  Certifie resultat;
  resultat.cle.reset(EVP_EC_gen("P-256"));
  resultat.certificat.reset(X509_new());
  if (!resultat.cle || !resultat.certificat ||
      !remplir(resultat.certificat.get(), resultat.cle.get(), options, emetteur)) {
    ADD_FAILURE() << "test certificate " << options.nomCommun << ": OpenSSL error "
                  << ERR_get_error();
    ERR_clear_error();
    return Certifie{};
  }
  return resultat;
}

OptionsDeCertificat optionsDIntermediaire() {
  OptionsDeCertificat options;
  options.nomCommun = "Mirune test intermediate";
  options.autorite = true;
  options.marqueurIntermediaire = true;
  return options;
}

OptionsDeCertificat optionsDeFeuille() {
  OptionsDeCertificat options;
  options.nomCommun = "Mirune test application";
  options.unite = std::string(equipeDeTest);
  options.organisation = "Mirune test";
  options.marqueurFeuille = true;
  options.signatureDeCode = true;
  return options;
}

// The addresses of the members are only used during each emettre call, so returning pki by value
// afterwards leaves nothing pointing into it.
PkiDeTest PkiDeTest::creer(std::string_view nom) {
  OptionsDeCertificat optionsRacine;
  optionsRacine.nomCommun = std::string(nom) + " test root";
  optionsRacine.autorite = true;
  PkiDeTest pki;
  pki.racine = emettre(optionsRacine, nullptr);
  pki.intermediaire = emettre(optionsDIntermediaire(), &pki.racine);
  pki.feuille = emettre(optionsDeFeuille(), &pki.intermediaire);
  return pki;
}

CleDeSignature PkiDeTest::cleDeSignature() const { return cleDeSignature(feuille); }

// The extra reference taken on the key is owned by the returned CleDeSignature, so it and this
// PkiDeTest each release their own reference. If the key is missing or up_ref fails, the key stays
// empty. The intermediate is added only when it exists.
CleDeSignature PkiDeTest::cleDeSignature(const Certifie& autreFeuille) const {
  CleDeSignature cle;
  cle.certificat = ossl::referencer(autreFeuille.certificat.get());
  if (autreFeuille.cle && EVP_PKEY_up_ref(autreFeuille.cle.get()) == 1) {
    cle.cle.reset(autreFeuille.cle.get());
  }
  if (auto reference = ossl::referencer(intermediaire.certificat.get())) {
    cle.intermediaires.push_back(std::move(reference));
  }
  return cle;
}

// Only the root is an anchor. The intermediate must come from the signature itself. A root that
// failed to be made yields a policy with no anchors.
std::shared_ptr<const PolitiqueDeConfiance> PkiDeTest::politique() const {
  std::vector<ossl::X509Ptr> racines;
  if (auto reference = ossl::referencer(racine.certificat.get()))
    racines.push_back(std::move(reference));
  return std::make_shared<const PolitiqueDeConfiance>(std::move(racines));
}

std::string enPem(const X509* certificat) {
  ossl::BioPtr memoire(BIO_new(BIO_s_mem()));
  // Empty on failure. The memory BIO's data is copied into the string before memoire frees it.
  if (!memoire || PEM_write_bio_X509(memoire.get(), certificat) != 1) return {};
  char* donnees = nullptr;
  const long longueur = BIO_get_mem_data(memoire.get(), &donnees);
  return std::string(donnees, static_cast<std::size_t>(longueur));
}

std::string enPem(const EVP_PKEY* cle) {
  ossl::BioPtr memoire(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase, so the key is written unencrypted.
  if (!memoire ||
      PEM_write_bio_PrivateKey(memoire.get(), cle, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* donnees = nullptr;
  const long longueur = BIO_get_mem_data(memoire.get(), &donnees);
  return std::string(donnees, static_cast<std::size_t>(longueur));
}

// The identifier goes between the quotes as it stands, without escaping. Index 1 is the
// certificate right above the leaf, so the intermediate must carry its marker and the leaf its
// marker and the test team as OU.
std::string exigenceDeDiffusion(std::string_view identifiant) {
  return "identifier \"" + std::string(identifiant) +
         "\" and anchor apple generic and certificate 1[field." +
         std::string(oidMarqueurIntermediaire) + "] and certificate leaf[field." +
         std::string(oidMarqueurFeuille) + "] and certificate leaf[subject.OU] = \"" +
         std::string(equipeDeTest) + "\"";
}

std::string exigenceDeMiseAuPoint(std::string_view identifiant) {
  return "identifier \"" + std::string(identifiant) + "\"";
}

// One heap PkiDeTest for the whole suite, reached by every test through pki_. Tear-down nulls it
// so that a later suite starts from nothing.
void AvecUneAutorite::SetUpTestSuite() { pki_ = new PkiDeTest(PkiDeTest::creer()); }

void AvecUneAutorite::TearDownTestSuite() {
  delete pki_;
  pki_ = nullptr;
}

// pki_ is the base's static, so the base set-up runs first and fills it, then the untrusted
// "Other" authority is made.
void AvecDeuxAutorites::SetUpTestSuite() {
  AvecUneAutorite::SetUpTestSuite();
  autrePki_ = new PkiDeTest(PkiDeTest::creer("Other"));
}

void AvecDeuxAutorites::TearDownTestSuite() {
  AvecUneAutorite::TearDownTestSuite();
  delete autrePki_;
  autrePki_ = nullptr;
}

}  // namespace mirune::test
