// The requirement parser: recursive descent straight over the bytes, one token at a time.
#include "platform/signature/exigence.h"

#include <charconv>
#include <utility>

namespace mirune::exigence {

// Compares the pointed-to expressions, not the pointers; a null term equals only another null
// term. Without this, Expression's defaulted == and the fuzzer's re-parse check would compare
// addresses.
bool Non::operator==(const Non& autre) const {
  if (!terme || !autre.terme) return terme == autre.terme;
  return *terme == *autre.terme;
}

namespace {

bool chiffre(char c) { return c >= '0' && c <= '9'; }
bool lettre(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An unsigned decimal number without leading zeros that fits in 32 bits.
std::optional<std::uint32_t> nombre(std::string_view texte) {
  // Rejects "" and leading zeros ("0" passes, "01" does not); from_chars alone would take "01" as
  // 1.
  if (texte.empty() || (texte.size() > 1 && texte.front() == '0')) return std::nullopt;
  for (char c : texte) {
    if (!chiffre(c)) return std::nullopt;
  }
  std::uint32_t valeur = 0;
  const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
  // Overflow ends here: "4294967296" is all digits but from_chars reports it out of range.
  if (erreur != std::errc{} || fin != texte.data() + texte.size()) return std::nullopt;
  return valeur;
}

// Checks a dotted OID arc by arc: "1.40" fails because the second arc under 0 or 1 must be below
// 40; "2.999" passes; "1" fails with only one arc; "1.2." fails on its empty last arc.
bool oidValide(std::string_view oid) {
  int rang = 0;
  std::uint32_t premier = 0;
  while (true) {
    const std::size_t point = oid.find('.');
    const auto arc = nombre(oid.substr(0, point));
    if (!arc) return false;
    if (rang == 0 && *arc > 2) return false;
    if (rang == 1 && premier < 2 && *arc > 39) return false;
    if (rang == 0) premier = *arc;
    ++rang;
    if (point == std::string_view::npos) break;
    oid.remove_prefix(point + 1);
  }
  return rang >= 2;
}

// Recursive-descent parser over a view of the text; position_ only moves forward, and profondeur_
// counts the "!" and "(" currently open around the token being read.
class Analyseur {
 public:
  explicit Analyseur(std::string_view texte) : texte_(texte) {}

  // Trailing blanks are allowed after the expression; any other leftover byte refuses the whole
  // text.
  std::optional<Expression> requete() {
    auto expression = ou();
    if (!expression) return std::nullopt;
    blancs();
    if (position_ != texte_.size()) return std::nullopt;
    return expression;
  }

 private:
  void blancs() {
    while (position_ < texte_.size() && texte_[position_] == ' ') ++position_;
  }

  // The next word (letters and digits), without consuming it.
  std::string_view motSuivant() {
    blancs();
    std::size_t fin = position_;
    while (fin < texte_.size() && (lettre(texte_[fin]) || chiffre(texte_[fin]))) ++fin;
    // Empty when the next byte is not a letter or digit, such as '(' or '"'; callers then compare
    // it against a keyword and fail.
    return texte_.substr(position_, fin - position_);
  }

  // The whole word must match, so "identifierx" or "andidentifier" never match "identifier" or
  // "and".
  bool mot(std::string_view attendu) {
    if (motSuivant() != attendu) return false;
    position_ += attendu.size();
    return true;
  }

  bool signe(char attendu) {
    blancs();
    if (position_ >= texte_.size() || texte_[position_] != attendu) return false;
    ++position_;
    return true;
  }

  // One term comes back bare, without an Ou node, so every Ou holds two or more terms; "and" is
  // consumed inside et(), which is why it binds tighter.
  std::optional<Expression> ou() {
    auto premier = et();
    if (!premier) return std::nullopt;
    if (motSuivant() != "or") return premier;
    Ou disjonction;
    disjonction.termes.push_back(std::move(*premier));
    while (mot("or")) {
      auto suivant = et();
      if (!suivant) return std::nullopt;
      disjonction.termes.push_back(std::move(*suivant));
    }
    return Expression{std::move(disjonction)};
  }

  std::optional<Expression> et() {
    auto premier = unaire();
    if (!premier) return std::nullopt;
    if (motSuivant() != "and") return premier;
    Et conjonction;
    conjonction.termes.push_back(std::move(*premier));
    while (mot("and")) {
      auto suivant = unaire();
      if (!suivant) return std::nullopt;
      conjonction.termes.push_back(std::move(*suivant));
    }
    return Expression{std::move(conjonction)};
  }

  // The depth counter is raised before recursing and lowered after, so it counts only enclosing
  // "!" and "(": 32 of them parse, 33 do not.
  std::optional<Expression> unaire() {
    if (signe('!')) {
      if (++profondeur_ > profondeurMax) return std::nullopt;
      auto terme = unaire();
      --profondeur_;
      if (!terme) return std::nullopt;
      return Expression{Non{std::make_unique<Expression>(std::move(*terme))}};
    }
    if (signe('(')) {
      if (++profondeur_ > profondeurMax) return std::nullopt;
      auto interieur = ou();
      --profondeur_;
      if (!interieur || !signe(')')) return std::nullopt;
      // Parentheses add no node: "((anchor apple generic))" parses to the same expression as its
      // content.
      return interieur;
    }
    return atome();
  }

  std::optional<Expression> atome() {
    if (mot("identifier")) {
      // The '=' is optional, so signe's result is ignored.
      signe('=');
      auto valeur = chaine();
      if (!valeur) return std::nullopt;
      return Expression{Identifiant{std::move(*valeur)}};
    }
    if (mot("anchor")) {
      if (!mot("apple") || !mot("generic")) return std::nullopt;
      return Expression{AncreApple{}};
    }
    if (mot("certificate")) return certificat();
    return std::nullopt;
  }

  // The bracket content is taken raw up to the first ']', with no blank skipping, so "[
  // field.1.2]" and "[field.1.2 ]" fail the prefix or OID checks.
  std::optional<Expression> certificat() {
    const auto place = emplacement();
    if (!place || !signe('[')) return std::nullopt;
    const std::size_t debut = position_;
    const std::size_t fin = texte_.find(']', debut);
    if (fin == std::string_view::npos) return std::nullopt;
    std::string_view interieur = texte_.substr(debut, fin - debut);
    position_ = fin + 1;

    if (interieur.starts_with("field.")) {
      // 6 and 8 below are the lengths of "field." and "subject.".
      interieur.remove_prefix(6);
      if (!oidValide(interieur)) return std::nullopt;
      return Expression{Champ{*place, std::string(interieur)}};
    }
    if (interieur.starts_with("subject.")) {
      interieur.remove_prefix(8);
      if (interieur != "CN" && interieur != "OU" && interieur != "O" && interieur != "C") {
        return std::nullopt;
      }
      // Unlike the identifier clause, the subject clause requires its '='.
      if (!signe('=')) return std::nullopt;
      auto valeur = chaine();
      if (!valeur) return std::nullopt;
      return Expression{Sujet{*place, std::string(interieur), std::move(*valeur)}};
    }
    return std::nullopt;
  }

  // The word is consumed even when it is not a slot; that failure refuses the whole parse anyway.
  // An empty word, as in "certificate [", fails in nombre.
  std::optional<Emplacement> emplacement() {
    const std::string_view suivant = motSuivant();
    position_ += suivant.size();
    if (suivant == "leaf") return Emplacement{Emplacement::Sorte::feuille, 0};
    if (suivant == "root") return Emplacement{Emplacement::Sorte::racine, 0};
    const auto indice = nombre(suivant);
    if (!indice) return std::nullopt;
    return Emplacement{Emplacement::Sorte::indice, *indice};
  }

  std::optional<std::string> chaine() {
    if (!signe('"')) return std::nullopt;
    std::string valeur;
    while (position_ < texte_.size()) {
      const char c = texte_[position_++];
      if (c == '"') return valeur;
      if (c == '\\') {
        if (position_ >= texte_.size()) return std::nullopt;
        const char echappe = texte_[position_++];
        if (echappe != '"' && echappe != '\\') return std::nullopt;
        valeur.push_back(echappe);
        continue;
      }
      valeur.push_back(c);  // printable: the whole text was checked first
    }
    return std::nullopt;  // no closing quote
  }

  std::string_view texte_;
  std::size_t position_ = 0;
  int profondeur_ = 0;
};

}  // namespace

// Size and byte checks come before parsing, so the parser only sees printable ASCII, with at most
// 4096 bytes.
std::optional<Expression> analyser(std::string_view texte) {
  if (texte.empty() || texte.size() > tailleMax) return std::nullopt;
  for (char c : texte) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet > 0x7e) return std::nullopt;
  }
  return Analyseur(texte).requete();
}

}  // namespace mirune::exigence
