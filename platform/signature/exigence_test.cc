/*
 * Tests the requirement parser and evaluator. Parsing tests print each result in a fully
 * parenthesised form through decrire, so structure and precedence show as plain strings, and they
 * check accepted texts, refused texts, and the size and depth limits. Evaluation tests build a
 * real three-certificate chain from a test authority and evaluate parsed texts against it, against
 * ad hoc code and against foreign or empty trust policies. A last test builds expressions by hand
 * to show that an internal error survives negation, disjunction and empty connectives.
 */
#include "platform/signature/exigence.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/signature/politique_de_confiance.h"
#include "testsupport/pki_de_test.h"

namespace mirune::exigence {
namespace {

// The parsed form, fully parenthesised, to show structure and precedence.
std::string decrire(const Expression& expression);

// The slot prints as leaf, root or its number, so "certificate 0[...]" and "certificate leaf[...]"
// stay distinct in the expected strings.
std::string decrire(const Emplacement& emplacement) {
  switch (emplacement.sorte) {
    case Emplacement::Sorte::feuille:
      return "leaf";
    case Emplacement::Sorte::racine:
      return "root";
    case Emplacement::Sorte::indice:
      return std::to_string(emplacement.indice);
  }
  return "?";
}

// Joins the terms with the given connective inside one pair of parentheses, so a three-term Et
// prints as "(a & b & c)" and nesting shows as nested parentheses.
std::string decrireTermes(const std::vector<Expression>& termes, const char* lien) {
  std::string texte = "(";
  for (std::size_t i = 0; i < termes.size(); ++i) {
    if (i > 0) texte += lien;
    texte += decrire(termes[i]);
  }
  return texte + ")";
}

// Each clause kind prints as a tag with its fields, so two texts with the same parsed form give
// the same string.
std::string decrire(const Expression& expression) {
  struct Visiteur {
    std::string operator()(const Identifiant& c) const { return "id<" + c.valeur + ">"; }
    std::string operator()(const AncreApple&) const { return "anchor"; }
    std::string operator()(const Champ& c) const {
      return "field<" + decrire(c.emplacement) + "," + c.oid + ">";
    }
    std::string operator()(const Sujet& c) const {
      return "subject<" + decrire(c.emplacement) + "," + c.attribut + "," + c.valeur + ">";
    }
    // Dereferences the term without a check; only parser output, which always holds a term, is
    // printed.
    std::string operator()(const Non& n) const { return "!" + decrire(*n.terme); }
    std::string operator()(const Et& e) const { return decrireTermes(e.termes, " & "); }
    std::string operator()(const Ou& o) const { return decrireTermes(o.termes, " | "); }
  };
  return std::visit(Visiteur{}, expression.forme);
}

// A refused text maps to "<rejected>", so one string comparison covers both outcomes.
std::string analyse(std::string_view texte) {
  const auto expression = analyser(texte);
  return expression ? decrire(*expression) : "<rejected>";
}

// The two texts the extension builds for the application "cloud.mirune.bureau".
const std::string texteDeDiffusion =
    "identifier \"cloud.mirune.bureau\" and anchor apple generic"
    " and certificate 1[field.1.2.840.113635.100.6.2.6]"
    " and certificate leaf[field.1.2.840.113635.100.6.1.13]"
    " and certificate leaf[subject.OU] = \"M1RUNE4F7Q\"";
// A requirement made of a single identifier clause, which prints without connective parentheses.
const std::string texteDeMiseAuPoint = "identifier \"cloud.mirune.bureau.mise-au-point\"";

// The five clauses of the longer text form one flat conjunction with a single pair of parentheses,
// not nested pairs.
TEST(AnalyseDExigence, LesDeuxTextesDeLExtension) {
  EXPECT_EQ(analyse(texteDeDiffusion),
            "(id<cloud.mirune.bureau> & anchor & field<1,1.2.840.113635.100.6.2.6> & "
            "field<leaf,1.2.840.113635.100.6.1.13> & subject<leaf,OU,M1RUNE4F7Q>)");
  EXPECT_EQ(analyse(texteDeMiseAuPoint), "id<cloud.mirune.bureau.mise-au-point>");
}

// Covers the optional '=' with and without blanks, the empty string, escapes, keywords inside
// quotes, the largest 32-bit slot and arcs, and parentheses touching words.
TEST(AnalyseDExigence, TextesAcceptes) {
  const struct {
    const char* texte;
    const char* forme;
  } cas[] = {
      {"identifier \"a\"", "id<a>"},
      {"identifier = \"a\"", "id<a>"},
      {"identifier=\"a\"", "id<a>"},
      {"identifier \"\"", "id<>"},
      {"   identifier \"a\"   ", "id<a>"},
      {"identifier \"a \\\"b\\\" \\\\ c\"", "id<a \"b\" \\ c>"},
      {"identifier \"and or ! ( ) [ ]\"", "id<and or ! ( ) [ ]>"},
      {"anchor apple generic", "anchor"},
      {"certificate leaf[field.1.2]", "field<leaf,1.2>"},
      {"certificate root[field.2.999.4294967295]", "field<root,2.999.4294967295>"},
      {"certificate 0[field.0.39]", "field<0,0.39>"},
      {"certificate 12 [field.1.0]", "field<12,1.0>"},
      {"certificate 4294967295[field.1.2]", "field<4294967295,1.2>"},
      {"certificate leaf[subject.CN] = \"x\"", "subject<leaf,CN,x>"},
      {"certificate root[subject.C]=\"FR\"", "subject<root,C,FR>"},
      {"certificate 2[subject.O] = \"Mirune\"", "subject<2,O,Mirune>"},
      {"!identifier \"a\"", "!id<a>"},
      {"!!identifier \"a\"", "!!id<a>"},
      {"(identifier \"a\")", "id<a>"},
      {"((anchor apple generic))", "anchor"},
      {"(identifier \"a\")and(anchor apple generic)", "(id<a> & anchor)"},
  };
  // The text is streamed with each failure so that the failing case is named in the output.
  for (const auto& un : cas) EXPECT_EQ(analyse(un.texte), un.forme) << un.texte;
}

// Each pair shows "!" binding tighter than "and", and "and" tighter than "or"; parentheses
// override both.
TEST(AnalyseDExigence, Precedence) {
  const struct {
    const char* texte;
    const char* forme;
  } cas[] = {
      {"identifier \"a\" or identifier \"b\" and identifier \"c\"", "(id<a> | (id<b> & id<c>))"},
      {"identifier \"a\" and identifier \"b\" or identifier \"c\"", "((id<a> & id<b>) | id<c>)"},
      {"!identifier \"a\" and identifier \"b\"", "(!id<a> & id<b>)"},
      {"!identifier \"a\" or identifier \"b\"", "(!id<a> | id<b>)"},
      {"!(identifier \"a\" or identifier \"b\")", "!(id<a> | id<b>)"},
      {"(identifier \"a\" or identifier \"b\") and identifier \"c\"", "((id<a> | id<b>) & id<c>)"},
      {"identifier \"a\" and identifier \"b\" and identifier \"c\" or anchor apple generic",
       "((id<a> & id<b> & id<c>) | anchor)"},
  };
  for (const auto& un : cas) EXPECT_EQ(analyse(un.texte), un.forme) << un.texte;
}

// Covers incomplete clauses, unsupported clauses, bad OIDs and slots, blanks inside brackets,
// wrong case, and control, tab, DEL, NUL and non-ASCII bytes.
TEST(AnalyseDExigence, TextesRefuses) {
  const std::string cas[] = {
      "",
      " ",
      "identifier",
      "identifier a",
      "identifier 'a'",
      "identifier \"a",
      "identifier \"a\\\"",
      "identifier \"a\\n\"",
      "identifier \"a\" \"b\"",
      "identifier \"a\" and",
      "and identifier \"a\"",
      "identifier \"a\" or or identifier \"b\"",
      "identifier \"a\" andidentifier \"b\"",
      "identifierx \"a\"",
      "Identifier \"a\"",
      "identifier == \"a\"",
      "!",
      "identifier \"a\" !",
      "(identifier \"a\"",
      "identifier \"a\")",
      "()",
      "(identifier \"a\") (identifier \"b\")",
      "anchor apple",
      "anchor apple generic generic",
      "anchor",
      "cdhash H\"0123\"",
      "info[CFBundleVersion] = \"1\"",
      "entitlement[\"x\"] exists",
      "certificate leaf[field.1.2] exists",
      "certificate leaf = H\"0123\"",
      "certificate leaf[field.1]",
      "certificate leaf[field.3.1]",
      "certificate leaf[field.1.40]",
      "certificate leaf[field.0.40]",
      "certificate leaf[field.01.2]",
      "certificate leaf[field.1.02]",
      "certificate leaf[field.1.2.]",
      "certificate leaf[field..1.2]",
      "certificate leaf[field.1.4294967296]",
      "certificate leaf[field.1.2 ]",
      "certificate leaf[ field.1.2]",
      "certificate leaf[field.]",
      "certificate leaf[field.1.x]",
      "certificate leaf[field.1.2",
      "certificate leaf[subject.OU]",
      "certificate leaf[subject.OU] = x",
      "certificate leaf[subject.L] = \"x\"",
      "certificate leaf[subject.ou] = \"x\"",
      "certificate leaf[subject.OU] \"x\"",
      "certificate leaf[issuer.OU] = \"x\"",
      "certificate [field.1.2]",
      "certificate 01[field.1.2]",
      "certificate -1[field.1.2]",
      "certificate 4294967296[field.1.2]",
      "certificate leafs[field.1.2]",
      "certificate trusted",
      "identifier \"a\"\n",
      "identifier\t\"a\"",
      "identifier \"caf\xc3\xa9\"",
      std::string("identifier \"a\0b\"", 15),
      "identifier \"\x7f\"",
  };
  // has_value is checked directly, since the printed form would hide nothing more for refused
  // texts.
  for (const std::string& texte : cas) EXPECT_FALSE(analyser(texte).has_value()) << texte;
}

TEST(AnalyseDExigence, LimitesDeTailleEtDeProfondeur) {
  const std::string clause = "identifier \"a\"";
  // 12 bytes of "identifier \"", 4083 x's and the closing quote give exactly 4096 bytes.
  std::string assezLong = "identifier \"" + std::string(tailleMax - 13, 'x') + "\"";
  ASSERT_EQ(assezLong.size(), tailleMax);
  EXPECT_TRUE(analyser(assezLong).has_value());
  // One trailing blank makes 4097 bytes, refused by the size check even though blanks are
  // otherwise allowed at the end.
  EXPECT_FALSE(analyser(assezLong + " ").has_value());

  // Wraps the clause in `profondeur` copies of the opening text and, when one is given, as many
  // closing ones.
  const auto imbrique = [&](int profondeur, const std::string& ouvrant,
                            const std::string& fermant) {
    std::string texte;
    for (int i = 0; i < profondeur; ++i) texte += ouvrant;
    texte += clause;
    for (int i = 0; i < profondeur; ++i) texte += fermant;
    return texte;
  };
  // 32 levels is the deepest accepted nesting, for both parentheses and "!".
  EXPECT_TRUE(analyser(imbrique(profondeurMax, "(", ")")).has_value());
  EXPECT_FALSE(analyser(imbrique(profondeurMax + 1, "(", ")")).has_value());
  EXPECT_TRUE(analyser(imbrique(profondeurMax, "!", "")).has_value());
  EXPECT_FALSE(analyser(imbrique(profondeurMax + 1, "!", "")).has_value());
  // 2000 levels make 4014 bytes, under the size limit, so only the depth limit refuses this text.
  EXPECT_FALSE(analyser(imbrique(2000, "(", ")").substr(0, tailleMax)).has_value());

  // Long flat chains are not nesting: they stay one level deep.
  std::string chaine = clause;
  while (chaine.size() + 4 + clause.size() <= tailleMax) chaine += " or " + clause;
  // The loop stops at 227 clauses (4082 bytes), since one more " or " clause of 18 bytes would
  // pass 4096; the depth counter stays at zero.
  EXPECT_TRUE(analyser(chaine).has_value());
}

// Evaluation against a real chain (leaf, intermediate, root) and against ad-hoc code.
class EvaluationDExigence : public test::AvecUneAutorite {
 protected:
  // The chain is leaf, intermediate, root, so slots 0 to 2 exist and slot 3 does not.
  void SetUp() override {
    chaine_.reset(sk_X509_new_null());
    for (X509* certificat : {pki_->feuille.certificat.get(), pki_->intermediaire.certificat.get(),
                             pki_->racine.certificat.get()}) {
      // sk_X509_push returns the new count, so 0 means the push failed.
      ASSERT_GT(sk_X509_push(chaine_.get(), ossl::referencer(certificat).release()), 0);
    }
    politique_ = pki_->politique();
  }

  // A text that does not parse fails the test and gives erreur, so evaluation cases can never pass
  // on a parse failure.
  Verite evaluerTexte(std::string_view texte, bool adhoc,
                      std::string_view identifiant = "cloud.mirune.bureau") {
    const auto expression = analyser(texte);
    EXPECT_TRUE(expression.has_value()) << texte;
    if (!expression) return Verite::erreur;
    // Ad hoc signers get no chain, like code with no signer at all; the policy is passed in both
    // cases.
    return evaluer(*expression, Signataire{identifiant, adhoc, adhoc ? nullptr : chaine_.get(),
                                           politique_.get()});
  }

  ossl::PileX509 chaine_;
  std::shared_ptr<const PolitiqueDeConfiance> politique_;
};

// Checks each clause kind on a matching slot and a wrong one, exact and case-sensitive comparison,
// a missing slot, a missing attribute, and negation and disjunction.
TEST_F(EvaluationDExigence, ClausesSurUneChaineSignee) {
  const struct {
    const char* texte;
    Verite attendue;
  } cas[] = {
      {"identifier \"cloud.mirune.bureau\"", Verite::vraie},
      {"identifier \"cloud.mirune.bureau.\"", Verite::fausse},
      {"identifier \"CLOUD.mirune.bureau\"", Verite::fausse},
      {"anchor apple generic", Verite::vraie},
      {"certificate 1[field.1.2.840.113635.100.6.2.6]", Verite::vraie},
      {"certificate 0[field.1.2.840.113635.100.6.2.6]", Verite::fausse},
      {"certificate leaf[field.1.2.840.113635.100.6.1.13]", Verite::vraie},
      {"certificate 1[field.1.2.840.113635.100.6.1.13]", Verite::fausse},
      {"certificate 3[field.1.2.840.113635.100.6.2.6]", Verite::fausse},  // no such slot
      {"certificate leaf[field.2.5.29.37]", Verite::vraie},               // extendedKeyUsage
      {"certificate root[field.2.5.29.19]", Verite::vraie},
      {"certificate 2[field.2.5.29.35]", Verite::fausse},  // the root has no authority key id
      {"certificate leaf[subject.OU] = \"M1RUNE4F7Q\"", Verite::vraie},
      {"certificate leaf[subject.OU] = \"M1RUNE4F7\"", Verite::fausse},
      {"certificate leaf[subject.OU] = \"m1rune4f7q\"", Verite::fausse},
      {"certificate 1[subject.OU] = \"M1RUNE4F7Q\"", Verite::fausse},  // no OU at all
      {"certificate leaf[subject.CN] = \"Mirune test application\"", Verite::vraie},
      {"certificate root[subject.CN] = \"Mirune test root\"", Verite::vraie},
      {"certificate leaf[subject.C] = \"\"", Verite::fausse},
      {"!anchor apple generic", Verite::fausse},
      {"identifier \"x\" or anchor apple generic", Verite::vraie},
      {"!(identifier \"x\" and anchor apple generic)", Verite::vraie},
  };
  for (const auto& un : cas) EXPECT_EQ(evaluerTexte(un.texte, false), un.attendue) << un.texte;
  EXPECT_EQ(evaluerTexte(texteDeDiffusion, false), Verite::vraie);
  // The identifier is compared exactly, so the longer identifier does not match the default one.
  EXPECT_EQ(evaluerTexte(texteDeMiseAuPoint, false), Verite::fausse);
  EXPECT_EQ(evaluerTexte(texteDeMiseAuPoint, false, "cloud.mirune.bureau.mise-au-point"),
            Verite::vraie);
}

// An ad hoc signer satisfies identifier clauses only; each certificate or anchor clause is false,
// which also makes the full five-clause text false.
TEST_F(EvaluationDExigence, LeCodeAdHocNeSatisfaitQueLIdentifiant) {
  EXPECT_EQ(evaluerTexte("identifier \"cloud.mirune.bureau\"", true), Verite::vraie);
  for (const char* texte :
       {"anchor apple generic", "certificate leaf[field.2.5.29.37]",
        "certificate 1[field.1.2.840.113635.100.6.2.6]",
        "certificate leaf[subject.OU] = \"M1RUNE4F7Q\"", texteDeDiffusion.c_str()}) {
    EXPECT_EQ(evaluerTexte(texte, true), Verite::fausse) << texte;
  }
  // Negation works on the false anchor clause, since ad hoc gives fausse rather than erreur.
  EXPECT_EQ(evaluerTexte("!anchor apple generic", true), Verite::vraie);
}

// A chain rooted outside the policy is not an anchor, either under another authority's policy or
// under a policy with no roots.
TEST_F(EvaluationDExigence, UneRacineHorsDeLaPolitiqueNEstPasUneAncre) {
  const auto autre = test::PkiDeTest::creer("Other");
  politique_ = autre.politique();
  EXPECT_EQ(evaluerTexte("anchor apple generic", false), Verite::fausse);
  politique_ = std::make_shared<const PolitiqueDeConfiance>(std::vector<ossl::X509Ptr>{});
  EXPECT_EQ(evaluerTexte("anchor apple generic", false), Verite::fausse);
}

// An error inside the evaluation (here a clause no parser makes) refuses whatever
// surrounds it: negation and disjunction do not turn it into acceptance.
TEST_F(EvaluationDExigence, UneErreurNeDevientJamaisUneAcceptation) {
  // The chain and policy are valid, so any erreur below comes only from the hand-built clause.
  const Signataire signataire{"cloud.mirune.bureau", false, chaine_.get(), politique_.get()};
  // Attribute "L" is never produced by the parser, so evaluating it maps to NID_undef and gives
  // erreur.
  const auto erreur = [] { return Expression{Sujet{{}, "L", "x"}}; };
  EXPECT_EQ(evaluer(erreur(), signataire), Verite::erreur);
  EXPECT_EQ(evaluer(Expression{Non{std::make_unique<Expression>(erreur())}}, signataire),
            Verite::erreur);

  Ou disjonction;
  disjonction.termes.push_back(Expression{Identifiant{"cloud.mirune.bureau"}});
  disjonction.termes.push_back(erreur());
  // A disjunction with a true first term still gives erreur, because every term is evaluated.
  EXPECT_EQ(evaluer(Expression{std::move(disjonction)}, signataire), Verite::erreur);

  Et conjonction;
  conjonction.termes.push_back(Expression{Identifiant{"autre"}});
  conjonction.termes.push_back(erreur());
  // The conjunction has a false term as well; the erreur still wins, and the outer negation passes
  // it through.
  EXPECT_EQ(
      evaluer(Expression{Non{std::make_unique<Expression>(Expression{std::move(conjonction)})}},
              signataire),
      Verite::erreur);
  // An empty conjunction, which the parser never builds, is an error rather than vacuously true.
  EXPECT_EQ(evaluer(Expression{Et{}}, signataire), Verite::erreur);
}

}  // namespace
}  // namespace mirune::exigence
