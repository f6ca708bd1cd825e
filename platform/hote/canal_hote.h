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
// Pure functions; any thread. A LecteurDeLignes belongs to one thread (it reuses its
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

#include "platform/hote/image.h"
#include "platform/base/journal.h"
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

// One call of the host. Only the fields of its kind are meaningful.
struct AppelDeLHote {
  enum class Genre {
    observer,        // "observer": chemin, beginObservingDirectory
    nePlusObserver,  // "ne-plus-observer": chemin, endObservingDirectory
    pastille,        // "pastille": chemin, requestBadgeIdentifier
    menu,            // "menu": genreDeMenu, contexte; menu(for:)
    choisir,         // "choisir": article (from 1, in the last menu), contexte
  };

  Genre genre = Genre::observer;
  std::string chemin;
  int genreDeMenu = 0;  // FIMenuKind's value; other values are passed on as they are
  std::uint64_t article = 0;
  Contexte contexte;

  friend bool operator==(const AppelDeLHote&, const AppelDeLHote&) = default;
};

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

// One effect of the extension. Only the fields of its kind are meaningful.
struct EffetDeLExtension {
  enum class Genre {
    pret,      // "pret": classe, pid; the principal class is built, calls are read
    dossiers,  // "dossiers": dossiers (setDirectoryURLs)
    image,     // "image": identifiant, libelle, taille, representations (setBadgeImage)
    pastille,  // "pastille": identifiant ("" removes), chemin (setBadgeIdentifier)
    menu,      // "menu": articles, nothing for no menu; the answer to a "menu" call
    choisi,    // "choisi": article, action; the answer to a "choisir" call
    journal,   // "journal": entree; a sentence the extension logged
    erreur,    // "erreur": ligne (0 when tied to none), raison
  };

  Genre genre = Genre::pret;
  std::string classe;
  std::int64_t pid = 0;
  std::set<std::string> dossiers;
  std::string identifiant;
  std::string libelle;
  NSSize taille;
  std::vector<RepresentationDImage> representations;
  std::string chemin;
  std::optional<std::vector<ArticleDeMenu>> articles;
  std::uint64_t article = 0;
  std::string action;
  Entree entree{Niveau::defaut, {}, {}, {}};
  std::uint64_t ligne = 0;
  std::string raison;

  friend bool operator==(const EffetDeLExtension&, const EffetDeLExtension&) = default;
};

// Why a line could not be read: a short French text for the "erreur" effect.
struct LigneIllisible {
  std::string raison;
  friend bool operator==(const LigneIllisible&, const LigneIllisible&) = default;
};

// Writing: each gives one line without its line feed.
std::string ecrireAppel(const AppelDeLHote& appel);
std::string ecrireEffet(const EffetDeLExtension& effet);

// The effect that reports an image (its bitmaps' sizes, never their pixels).
EffetDeLExtension effetDImage(const NSImage& image, std::string libelle, std::string identifiant);
// The effect that reports a menu (nullptr: no menu).
EffetDeLExtension effetDeMenu(const NSMenu* menu);

// Reading, with a parser kept from one line to the next.
class LecteurDeLignes {
 public:
  LecteurDeLignes();
  ~LecteurDeLignes();
  LecteurDeLignes(const LecteurDeLignes&) = delete;
  LecteurDeLignes& operator=(const LecteurDeLignes&) = delete;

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
