/*
 * Turns terminal input into Commande values, from either of two sources. The first is words typed
 * at a prompt, read by commandesDesMots against a current folder. The second is one JSON object
 * per line, read by commandeDeLaLigne. Each failure comes back as a French message in the string
 * alternative of the variant rather than as an exception. absolu makes relative word paths
 * absolute, but JSON paths are taken as given, apart from ls. Helpers in the anonymous namespace
 * check article numbers and JSON strings for both readers.
 */
#include "hosts/terminal/commande.h"

#include <simdjson.h>

#include <charconv>
#include <limits>
#include <optional>

namespace mirune::hote {
namespace {

using Resultat = std::variant<Commande, std::string>;

// Only whole decimal text of at least 1 passes, so "0", "", "3a" and "-1" all give nullopt and
// choisir rejects them.
std::optional<std::uint64_t> numeroDArticle(std::string_view texte) {
  std::uint64_t n = 0;
  const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
  if (erreur != std::errc() || fin != texte.data() + texte.size() || n == 0) return std::nullopt;
  return n;
}

// Copies the text because the string_view points into the parser's buffer, and that parser is
// local to commandeDeLaLigne. Non-strings and strings holding a NUL byte give nullopt.
std::optional<std::string> texte(simdjson::dom::element element) {
  std::string_view valeur;
  if (element.get_string().get(valeur) || valeur.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(valeur);
}

}  // namespace

// Joins and trims only; "." and ".." are left in place. For example, absolu("docs/", "/home")
// gives "/home/docs", absolu("a", "") gives "/a", and absolu("///", x) gives "/".
std::string absolu(std::string_view chemin, std::string_view dossierCourant) {
  std::string resultat;
  if (!chemin.starts_with('/')) {
    resultat = dossierCourant;
    if (resultat.empty() || resultat.back() != '/') resultat.push_back('/');
  }
  resultat += chemin;
  while (resultat.size() > 1 && resultat.back() == '/') resultat.pop_back();
  return resultat;
}

std::variant<std::vector<Commande>, std::string> commandesDesMots(std::span<const std::string> mots,
                                                                  std::string_view dossierCourant) {
  if (mots.empty()) return std::string("aucune commande");
  const std::string& verbe = mots[0];
  const auto reste = mots.subspan(1);

  if (verbe == "ls") {
    if (reste.size() != 1) return std::string("usage : ls <dossier>");
    return std::vector<Commande>{CommandeLs{absolu(reste[0], dossierCourant)}};
  }
  if (verbe == "etat") {
    if (!reste.empty()) return std::string("usage : etat");
    return std::vector<Commande>{CommandeEtat{}};
  }

  // menu and choisir: the menu's kind and context, after choisir's number.
  std::span<const std::string> designation = reste;
  std::uint64_t article = 0;
  if (verbe == "choisir") {
    if (reste.empty() || !numeroDArticle(reste[0])) {
      return std::string("usage : choisir <n> <chemin>... | choisir <n> --fond <dossier>");
    }
    article = *numeroDArticle(reste[0]);
    designation = reste.subspan(1);
  } else if (verbe != "menu") {
    return "commande inconnue : « " + verbe + " »";
  }
  CommandeMenu menu;
  // Kinds are numbered 0 for a selection, 1 for --fond, 2 for --barre and 3 for --outils. Any
  // other first word starts a path list, so "menu -x" selects a file named -x.
  if (!designation.empty() && (designation[0] == "--fond" || designation[0] == "--barre")) {
    if (designation.size() != 2) return "usage : " + verbe + " " + designation[0] + " <dossier>";
    menu.genre = designation[0] == "--fond" ? 1 : 2;
    menu.contexte.cible = absolu(designation[1], dossierCourant);
  } else if (!designation.empty() && designation[0] == "--outils") {
    if (designation.size() != 1) return std::string("usage : menu --outils");
    menu.genre = 3;
  } else {
    if (designation.empty()) return "usage : " + verbe + " <chemin>...";
    menu.genre = 0;
    menu.contexte.selection.emplace();
    for (const std::string& chemin : designation) {
      menu.contexte.selection->push_back(absolu(chemin, dossierCourant));
    }
  }
  std::vector<Commande> commandes;
  commandes.emplace_back(std::move(menu));
  // choisir yields two commands, the menu first and then the pick of article n. menu yields only
  // the first.
  if (verbe == "choisir") commandes.emplace_back(CommandeChoisir{article});
  return commandes;
}

Resultat commandeDeLaLigne(std::string_view ligne) {
  simdjson::dom::parser parser;
  simdjson::dom::element racine;
  simdjson::dom::object objet;
  // Any text that is not a single JSON object, such as [] or "ls", is rejected here, before any
  // key is read.
  if (parser.parse(ligne.data(), ligne.size()).get(racine) || racine.get_object().get(objet)) {
    return std::string("commande illisible : un objet JSON par ligne");
  }
  simdjson::dom::element valeur;
  std::optional<std::string> verbe;
  if (!objet.at_key("commande").get(valeur)) verbe = texte(valeur);
  if (!verbe) return std::string("commande illisible : clé « commande » attendue");

  if (*verbe == "ls") {
    std::optional<std::string> dossier;
    if (!objet.at_key("dossier").get(valeur)) dossier = texte(valeur);
    // Unlike the word form, a relative folder is refused here. absolu with "/" then only trims
    // trailing slashes, so "/tmp//" becomes "/tmp".
    if (!dossier || dossier->empty() || dossier->front() != '/') {
      return std::string("ls : « dossier » doit être un chemin absolu");
    }
    return CommandeLs{absolu(*dossier, "/")};
  }
  if (*verbe == "menu") {
    CommandeMenu commande;
    // When genre is absent, the CommandeMenu default stays. Values are range-checked as int64 so
    // that, for example, 2^40 is refused rather than truncated.
    if (!objet.at_key("genre").get(valeur)) {
      std::int64_t genre = 0;
      if (valeur.get_int64().get(genre) || genre < std::numeric_limits<int>::min() ||
          genre > std::numeric_limits<int>::max()) {
        return std::string("menu : « genre » doit être un entier");
      }
      commande.genre = static_cast<int>(genre);
    }
    // An absent or null selection leaves the optional empty, while [] engages it with no paths, so
    // the two cases stay distinct. The paths are not made absolute.
    if (!objet.at_key("selection").get(valeur) && !valeur.is_null()) {
      simdjson::dom::array tableau;
      if (valeur.get_array().get(tableau)) {
        return std::string("menu : « selection » doit être une liste de chemins");
      }
      commande.contexte.selection.emplace();
      for (simdjson::dom::element item : tableau) {
        auto chemin = texte(item);
        if (!chemin) return std::string("menu : « selection » doit être une liste de chemins");
        commande.contexte.selection->push_back(std::move(*chemin));
      }
    }
    if (!objet.at_key("cible").get(valeur) && !valeur.is_null()) {
      commande.contexte.cible = texte(valeur);
      if (!commande.contexte.cible) return std::string("menu : « cible » doit être un chemin");
    }
    return commande;
  }
  if (*verbe == "choisir") {
    CommandeChoisir commande;
    // An article that is missing, not an unsigned integer (negative or fractional) or equal to 0
    // gets the same message.
    if (objet.at_key("article").get(valeur) || valeur.get_uint64().get(commande.article) ||
        commande.article == 0) {
      return std::string("choisir : « article » doit être un entier à partir de 1");
    }
    return commande;
  }
  if (*verbe == "etat") return CommandeEtat{};
  // quitter exists only in the JSON form, since commandesDesMots has no such verb.
  if (*verbe == "quitter") return CommandeQuitter{};
  return "commande inconnue : « " + *verbe + " »";
}

}  // namespace mirune::hote
