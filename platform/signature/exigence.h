// The code-signing requirement language, in the subset the extension accepts: the parser
// (a pure function of the text) and the evaluation of a parsed requirement against what a
// verified signature establishes (the signing identifier and the certificate chain).
//
//   req   := or EOF
//   or    := and ("or" and)*
//   and   := unary ("and" unary)*
//   unary := "!" unary | "(" or ")" | atom
//   atom  := "identifier" ["="] STRING | "anchor" "apple" "generic"
//          | "certificate" SLOT "[" "field." OID "]"
//          | "certificate" SLOT "[" "subject." ("CN"|"OU"|"O"|"C") "]" "=" STRING
//   SLOT  := "leaf" | "root" | DIGITS       (0 is the leaf; no leading zeros)
//   OID   := ARC ("." ARC)+                 (first arc 0-2, then below 40 under 0 and 1;
//                                            no leading zeros; each arc below 2^32)
//   STRING:= '"' (printable ASCII but '"' and '\' | '\"' | '\\')* '"'
//
// Tokens are separated by blanks (the space character); a word ends where a letter or
// digit does not follow. Everything else does not parse: any other clause, trailing
// tokens, control or non-ASCII bytes, more than 4096 bytes, more than 32 nested "!" or
// parentheses. "!" binds tighter than "and", "and" tighter than "or".
//
// Values only: any thread may parse and evaluate.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirune {

class PolitiqueDeConfiance;

namespace exigence {

inline constexpr std::size_t tailleMax = 4096;
inline constexpr int profondeurMax = 32;

// Which certificate of the chain a clause looks at: leaf = index 0, root = the last one.
struct Emplacement {
  enum class Sorte { feuille, racine, indice };
  Sorte sorte = Sorte::feuille;
  std::uint32_t indice = 0;  // for Sorte::indice
  bool operator==(const Emplacement&) const = default;
};

struct Identifiant {
  std::string valeur;
  bool operator==(const Identifiant&) const = default;
};
struct AncreApple {
  bool operator==(const AncreApple&) const = default;
};
struct Champ {  // certificate SLOT[field.OID]
  Emplacement emplacement;
  std::string oid;  // dotted, as written
  bool operator==(const Champ&) const = default;
};
struct Sujet {  // certificate SLOT[subject.ATTR] = STRING
  Emplacement emplacement;
  std::string attribut;  // "CN", "OU", "O" or "C"
  std::string valeur;
  bool operator==(const Sujet&) const = default;
};

struct Expression;
struct Non {
  std::unique_ptr<Expression> terme;
  bool operator==(const Non& autre) const;
};
struct Et {
  std::vector<Expression> termes;  // two or more
  bool operator==(const Et&) const = default;
};
struct Ou {
  std::vector<Expression> termes;  // two or more
  bool operator==(const Ou&) const = default;
};

struct Expression {
  std::variant<Identifiant, AncreApple, Champ, Sujet, Non, Et, Ou> forme;
  bool operator==(const Expression&) const = default;
};

// The parsed requirement, or nothing when the text is not in the accepted language.
std::optional<Expression> analyser(std::string_view texte);

// What a verified signature establishes about the code.
struct Signataire {
  std::string_view identifiant;       // the code directory's identifier
  bool adhoc = true;                  // no signer at all: certificate clauses are false
  STACK_OF(X509) * chaine = nullptr;  // leaf first, trusted root last (not ad hoc)
  const PolitiqueDeConfiance* politique = nullptr;  // whose roots "anchor apple generic" names
};

enum class Verite { vraie, fausse, erreur };

// Evaluates every clause (no short cut), so that an internal error anywhere gives erreur,
// which the caller treats as a refusal: "!" never turns an error into acceptance.
Verite evaluer(const Expression& expression, const Signataire& signataire);

}  // namespace exigence
}  // namespace mirune
