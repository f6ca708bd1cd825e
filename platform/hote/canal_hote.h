// The channel between a file-manager host and the extension's process: one JSON object
// per line in each direction (docs/hote.md tells the whole protocol). The host's calls go
// in ("appel": observation, badge requests, menus with the selection and the clicked
// folder, a chosen item); the extension's effects come out ("effet": watched folders,
// badge images, badges set on items, menus, log sentences, errors).
//
// This file holds the protocol as values and pure functions, for both ends: writing a
// line and reading one back. Readers are strict (simdjson DOM: valid UTF-8, one object,
// nothing after it); keys they do not know are ignored, a known key given twice or with
// the wrong type makes the line unreadable. Texts may not hold U+0000.
//
// Pure functions; any thread. A LecteurDuCanal belongs to one thread (it reuses its
// parser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/journal.h"
#include "platform/hote/image.h"
#include "platform/hote/menu.h"

namespace mirune {

// The longest line either end accepts, line feed excluded. A selection of thousands of
// long paths fits.
inline constexpr std::size_t ligneDuCanalMax = 16u * 1024u * 1024u;

// The environment variable through which the host tells the extension's process which
// descriptor is its end of the channel, and the descriptor the terminal Finder uses.
inline constexpr const char* variableDuCanal = "MIRUNE_CANAL_HOTE";
inline constexpr int descripteurDuCanal = 3;

// What the host says is selected and clicked when it asks for a menu or delivers a
// choice: the extension reads it back through selectedItemURLs() and targetedURL().
struct Contexte {
  std::optional<std::vector<std::string>> selection;
  std::optional<std::string> cible;
  friend bool operator==(const Contexte&, const Contexte&) = default;
};

// The host's calls, one struct per kind; `mot` is the kind's word under "appel".
struct AppelObserver {  // beginObservingDirectory
  static constexpr std::string_view mot = "observer";
  std::string chemin;
  friend bool operator==(const AppelObserver&, const AppelObserver&) = default;
};
struct AppelNePlusObserver {  // endObservingDirectory
  static constexpr std::string_view mot = "ne-plus-observer";
  std::string chemin;
  friend bool operator==(const AppelNePlusObserver&, const AppelNePlusObserver&) = default;
};
struct AppelPastille {  // requestBadgeIdentifier
  static constexpr std::string_view mot = "pastille";
  std::string chemin;
  friend bool operator==(const AppelPastille&, const AppelPastille&) = default;
};
struct AppelMenu {  // menu(for:)
  static constexpr std::string_view mot = "menu";
  int genre = 0;  // FIMenuKind's value; other values are passed on as they are
  Contexte contexte;
  friend bool operator==(const AppelMenu&, const AppelMenu&) = default;
};
struct AppelChoisir {  // the item's action sent to its target
  static constexpr std::string_view mot = "choisir";
  std::uint64_t article = 0;  // from 1, in the latest menu
  Contexte contexte;
  friend bool operator==(const AppelChoisir&, const AppelChoisir&) = default;
};
using AppelDeLHote =
    std::variant<AppelObserver, AppelNePlusObserver, AppelPastille, AppelMenu, AppelChoisir>;

// A menu item as the host sees it.
struct ArticleDeMenu {
  std::string titre;
  std::string action;  // the selector, "copierLeLien:"
  std::string touche;  // the key equivalent, "" for none
  friend bool operator==(const ArticleDeMenu&, const ArticleDeMenu&) = default;
};

// One bitmap of a badge image: its pixels and the size it is drawn at, in points.
struct RepresentationDImage {
  std::uint32_t largeur = 0;
  std::uint32_t hauteur = 0;
  NSSize points;
  friend bool operator==(const RepresentationDImage&, const RepresentationDImage&) = default;
};

// The extension's effects, one struct per kind; `mot` is the kind's word under "effet".
struct EffetPret {  // the principal class is built; calls are read from now on
  static constexpr std::string_view mot = "pret";
  std::string classe;
  std::int64_t pid = 0;
  friend bool operator==(const EffetPret&, const EffetPret&) = default;
};
struct EffetDossiers {  // setDirectoryURLs
  static constexpr std::string_view mot = "dossiers";
  std::set<std::string> dossiers;
  friend bool operator==(const EffetDossiers&, const EffetDossiers&) = default;
};
struct EffetImage {  // setBadgeImage
  static constexpr std::string_view mot = "image";
  std::string identifiant;
  std::string libelle;
  NSSize taille;
  std::vector<RepresentationDImage> representations;
  friend bool operator==(const EffetImage&, const EffetImage&) = default;
};
struct EffetPastille {  // setBadgeIdentifier
  static constexpr std::string_view mot = "pastille";
  std::string identifiant;  // "" removes the badge
  std::string chemin;
  friend bool operator==(const EffetPastille&, const EffetPastille&) = default;
};
struct EffetMenu {  // the answer to a "menu" call
  static constexpr std::string_view mot = "menu";
  std::optional<std::vector<ArticleDeMenu>> articles;  // nothing for no menu
  friend bool operator==(const EffetMenu&, const EffetMenu&) = default;
};
struct EffetChoisi {  // the answer to a "choisir" call, once the action has run
  static constexpr std::string_view mot = "choisi";
  std::uint64_t article = 0;
  std::string action;
  friend bool operator==(const EffetChoisi&, const EffetChoisi&) = default;
};
struct EffetJournal {  // a sentence the extension logged
  static constexpr std::string_view mot = "journal";
  Entree entree{Niveau::defaut, {}, {}, {}};
  friend bool operator==(const EffetJournal&, const EffetJournal&) = default;
};
struct EffetErreur {  // an unreadable or impossible call, or a failure to start
  static constexpr std::string_view mot = "erreur";
  std::uint64_t ligne = 0;  // the host's line, from 1; 0 when tied to none
  std::string raison;
  friend bool operator==(const EffetErreur&, const EffetErreur&) = default;
};
using EffetDeLExtension = std::variant<EffetPret, EffetDossiers, EffetImage, EffetPastille,
                                       EffetMenu, EffetChoisi, EffetJournal, EffetErreur>;

// Why a line could not be read: a short French text for the "erreur" effect.
struct LigneIllisible {
  std::string raison;
  friend bool operator==(const LigneIllisible&, const LigneIllisible&) = default;
};

// Writing: each gives one line without its line feed.
std::string ecrireAppel(const AppelDeLHote& appel);
std::string ecrireEffet(const EffetDeLExtension& effet);

// The effect that reports an image (its bitmaps' sizes, never their pixels).
EffetImage effetDImage(const NSImage& image, std::string libelle, std::string identifiant);
// The effect that reports a menu (nullptr: no menu).
EffetMenu effetDeMenu(const NSMenu* menu);

// Reads the channel's lines as calls or effects, with a parser kept from one line to the
// next.
class LecteurDuCanal {
 public:
  LecteurDuCanal();
  ~LecteurDuCanal();
  LecteurDuCanal(const LecteurDuCanal&) = delete;
  LecteurDuCanal& operator=(const LecteurDuCanal&) = delete;

  std::variant<AppelDeLHote, LigneIllisible> lireAppel(std::string_view ligne);
  std::variant<EffetDeLExtension, LigneIllisible> lireEffet(std::string_view ligne);

 private:
  struct Analyseur;
  std::unique_ptr<Analyseur> analyseur_;
};

// Cuts a byte stream into lines: what is given is appended, and each complete line is
// taken out in order. A line longer than ligneDuCanalMax is given up whole: its bytes are
// dropped up to its line feed and it comes out as `tropLongue`, so that the next line is
// read as usual. One owner thread.
class DecoupeurDeLignes {
 public:
  struct Ligne {
    std::string texte;
    bool tropLongue = false;
  };

  explicit DecoupeurDeLignes(std::size_t limite = ligneDuCanalMax) : limite_(limite) {}

  void ajouter(std::string_view octets);
  // The next complete line, or nothing until more bytes arrive.
  std::optional<Ligne> suivante();

 private:
  std::size_t limite_;
  std::string tampon_;
  std::size_t debut_ = 0;  // where the unread bytes of tampon_ begin
  bool enExces_ = false;   // dropping the rest of an overlong line
};

}  // namespace mirune
