// EtatDuFinder: what a file manager knows of its extension, built from the extension's
// effects alone: the folders it watches, the badge images by identifier, the badge of
// each item, the latest menu, and counters that let a waiter see that something new
// arrived.
//
// A plain value: no lock. ExtensionLancee keeps one under its own lock and hands out
// copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hote/canal_hote.h"

namespace mirune::hote {

struct ImageDePastille {
  std::string libelle;
  NSSize taille;
  std::vector<RepresentationDImage> representations;
};

struct EtatDuFinder {
  bool pret = false;  // the principal class is built
  std::string classe;
  std::int64_t pid = 0;
  std::set<std::string> dossiers;                  // watched, as last set
  std::map<std::string, ImageDePastille> images;   // by badge identifier
  std::map<std::string, std::string> pastilles;    // item -> badge identifier
  std::optional<std::vector<ArticleDeMenu>> menu;  // the latest menu; nothing for none
  std::uint64_t menus = 0;                         // menus received
  std::uint64_t choix = 0;                         // choices acknowledged
  std::uint64_t erreurs = 0;                       // "erreur" effects received
  std::uint64_t gestesRecus = 0;  // sentences saying the application received a gesture
  std::string derniereErreur;
  std::uint64_t effets = 0;  // effects received, of every kind

  // Counts the effect and applies it.
  void appliquer(const EffetDeLExtension& effet);

  // True when `chemin` is a watched folder or lies inside one (compared by path
  // components: "/a/bc" is not inside "/a/b").
  bool surveille(std::string_view chemin) const;
  // The identifier of the item's badge, if it shows one.
  std::optional<std::string> pastilleDe(const std::string& chemin) const;
  // The label drawn for the item's badge, when it has one with a known image.
  std::optional<std::string> libelleDe(const std::string& chemin) const;
};

// True for the extension's sentence that the application has received a menu gesture,
// "geste « <mot> » reçu par l'application : <n> élément(s)".
bool estUnGesteRecu(std::string_view phrase);

// True when `chemin` is `dossier` or lies beneath it.
bool estDans(std::string_view chemin, std::string_view dossier);

}  // namespace mirune::hote
