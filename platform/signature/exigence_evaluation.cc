// Evaluation of a parsed requirement against a verified signature.
#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <cstring>

#include "platform/signature/exigence.h"
#include "platform/signature/objets_openssl.h"
#include "platform/signature/politique_de_confiance.h"

namespace mirune::exigence {
namespace {

Verite de(bool vraie) { return vraie ? Verite::vraie : Verite::fausse; }

// The certificate at that place of the chain, or nullptr when the chain is shorter.
X509* certificatA(const Signataire& signataire, const Emplacement& emplacement) {
  // sk_X509_num gives -1 for a null stack, so a missing chain and an empty one both give nullptr.
  const int nombre = sk_X509_num(signataire.chaine);
  if (nombre <= 0) return nullptr;
  switch (emplacement.sorte) {
    case Emplacement::Sorte::feuille:
      return sk_X509_value(signataire.chaine, 0);
    case Emplacement::Sorte::racine:
      return sk_X509_value(signataire.chaine, nombre - 1);
    case Emplacement::Sorte::indice:
      // The index is checked before the cast: with three certificates, slot 3 gives nullptr, and
      // the clause is false rather than an error.
      if (emplacement.indice >= static_cast<std::uint32_t>(nombre)) return nullptr;
      return sk_X509_value(signataire.chaine, static_cast<int>(emplacement.indice));
  }
  return nullptr;
}

Verite identifiant(const Identifiant& clause, const Signataire& signataire) {
  return de(signataire.identifiant == clause.valeur);
}

// Ad hoc code or a missing policy gives false, not erreur. The result is true only when the
// chain's last certificate is one of the policy's roots.
Verite ancre(const Signataire& signataire) {
  if (signataire.adhoc || signataire.politique == nullptr) return Verite::fausse;
  X509* racine = certificatA(signataire, Emplacement{Emplacement::Sorte::racine, 0});
  return de(racine != nullptr && signataire.politique->estUneRacine(racine));
}

// Only the presence of an extension with that OID is tested, never its value; a slot beyond the
// chain gives false.
Verite champ(const Champ& clause, const Signataire& signataire) {
  if (signataire.adhoc) return Verite::fausse;
  X509* certificat = certificatA(signataire, clause.emplacement);
  if (certificat == nullptr) return Verite::fausse;
  // 1: the dotted form only, never a name.
  const ossl::ObjetAsn1Ptr objet(OBJ_txt2obj(clause.oid.c_str(), 1));
  // The parser already checked the OID, so a conversion failure is an internal error, not a
  // mismatch.
  if (!objet) return Verite::erreur;
  return de(X509_get_ext_by_OBJ(certificat, objet.get(), -1) >= 0);
}

// Covers exactly the four attributes the parser accepts; any other name gives NID_undef, which
// sujet() reports as erreur.
int nidDeLAttribut(const std::string& attribut) {
  if (attribut == "CN") return NID_commonName;
  if (attribut == "OU") return NID_organizationalUnitName;
  if (attribut == "O") return NID_organizationName;
  if (attribut == "C") return NID_countryName;
  return NID_undef;
}

// True when the subject holds exactly one attribute of that kind, whose value, as
// UTF-8, is byte-equal to the clause's text.
Verite sujet(const Sujet& clause, const Signataire& signataire) {
  if (signataire.adhoc) return Verite::fausse;
  X509* certificat = certificatA(signataire, clause.emplacement);
  if (certificat == nullptr) return Verite::fausse;
  const int nid = nidDeLAttribut(clause.attribut);
  if (nid == NID_undef) return Verite::erreur;
  const X509_NAME* nom = X509_get_subject_name(certificat);
  if (nom == nullptr) return Verite::erreur;
  // The first search starts at -1 (the beginning); the second continues after the first match, and
  // a second entry of the same kind makes the clause false.
  const int premiere = X509_NAME_get_index_by_NID(nom, nid, -1);
  if (premiere < 0) return Verite::fausse;
  if (X509_NAME_get_index_by_NID(nom, nid, premiere) >= 0) return Verite::fausse;  // several

  const ASN1_STRING* valeur = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nom, premiere));
  if (valeur == nullptr) return Verite::erreur;
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the buffer, which is freed below; the length is compared first,
  // so memcmp stays within both buffers.
  const int longueur = ASN1_STRING_to_UTF8(&utf8, valeur);
  if (longueur < 0) return Verite::erreur;
  const bool egale = static_cast<std::size_t>(longueur) == clause.valeur.size() &&
                     std::memcmp(utf8, clause.valeur.data(), clause.valeur.size()) == 0;
  OPENSSL_free(utf8);
  return de(egale);
}

// erreur wins over everything; otherwise the usual connective over the other results.
Verite combiner(const std::vector<Expression>& termes, const Signataire& signataire,
                bool conjonction) {
  if (termes.empty()) return Verite::erreur;  // never made by the parser
  bool erreur = false, uneVraie = false, uneFausse = false;
  // Every term is evaluated even after a deciding one, so an erreur in a later term is never
  // hidden by an earlier result.
  for (const Expression& terme : termes) {
    switch (evaluer(terme, signataire)) {
      case Verite::erreur:
        erreur = true;
        break;
      case Verite::vraie:
        uneVraie = true;
        break;
      case Verite::fausse:
        uneFausse = true;
        break;
    }
  }
  if (erreur) return Verite::erreur;
  // With results vraie and fausse, a conjunction gives fausse and a disjunction gives vraie.
  return de(conjonction ? !uneFausse : uneVraie);
}

}  // namespace

// Dispatches on the variant; Non and the connectives recurse back through evaluer, so the
// recursion depth follows the parse depth.
Verite evaluer(const Expression& expression, const Signataire& signataire) {
  struct Visiteur {
    const Signataire& signataire;
    Verite operator()(const Identifiant& clause) const { return identifiant(clause, signataire); }
    Verite operator()(const AncreApple&) const { return ancre(signataire); }
    Verite operator()(const Champ& clause) const { return champ(clause, signataire); }
    Verite operator()(const Sujet& clause) const { return sujet(clause, signataire); }
    Verite operator()(const Non& non) const {
      // A Non built without a term is an error, not a false clause.
      if (!non.terme) return Verite::erreur;
      const Verite terme = evaluer(*non.terme, signataire);
      if (terme == Verite::erreur) return Verite::erreur;
      // Only vraie and fausse are swapped; erreur has already returned above.
      return de(terme == Verite::fausse);
    }
    Verite operator()(const Et& et) const { return combiner(et.termes, signataire, true); }
    Verite operator()(const Ou& ou) const { return combiner(ou.termes, signataire, false); }
  };
  return std::visit(Visiteur{signataire}, expression.forme);
}

}  // namespace mirune::exigence
