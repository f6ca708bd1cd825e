// LigneDuFinder: one line of the terminal Finder's machine-readable output
// (finder-terminal --json, docs/hote.md), read into what the scenario looks at: the kind
// of line and its word (its first key and that key's value), and the fields of the lines
// the scenario follows: the extension's start (pid), badge images and badges set, log
// sentences, the outcome of ls, menu, choisir and of a failed command, and the
// extension's end.
//
// A pure function of the text; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirune::demo {

struct LigneDuFinder {
  enum class Genre { appel, effet, resultat, evenement, illisible };

  struct Element {  // an item listed by ls
    std::string nom;
    std::string chemin;
    std::optional<std::string> pastille;  // the badge identifier, none without badge
    std::optional<std::string> libelle;   // its label
  };
  struct Article {  // an item of a menu
    std::int64_t numero = 0;
    std::string titre;
    std::string action;
  };

  Genre genre = Genre::illisible;
  std::string mot;    // "pret", "pastille", "journal", "ls", "fin"...; "" when unreadable
  std::string texte;  // the line as it came

  std::int64_t pid = 0;           // effet pret
  std::string identifiant;        // effet pastille ("" removes the badge), effet image
  std::string chemin;             // effet pastille
  std::string libelle;            // effet image: the badge's label
  std::string niveau;             // effet journal: "defaut" or "erreur"
  std::string phrase;             // effet journal
  std::vector<Element> elements;  // resultat ls
  std::optional<std::vector<Article>> articles;  // resultat menu (none: no menu)
  std::string titre;                             // resultat choisi
  std::string raison;                            // resultat erreur, evenement lancement-impossible
  std::optional<std::int64_t> code;              // evenement fin: exited with that code
  std::optional<std::int64_t> signal;            // evenement fin: killed by that signal
  bool attendue = false;                         // evenement fin: the host ended it
};

// The line read; Genre::illisible (with the text) when it is not one JSON object whose
// first key is one of "appel", "effet", "resultat", "evenement" with a string value, or
// when a field the scenario follows has the wrong type.
LigneDuFinder lireLigneDuFinder(std::string_view texte);

}  // namespace mirune::demo
