/*
 * Maps each context-menu item to its visible title and its action selector (and a selector back to
 * its item), decides which items a Finder selection or a clicked folder offers, turns a chosen
 * item and its paths into a request, and builds the menu. The selection overload canonicalizes
 * each path through Racines and offers both items only when every canonical path lies in a root.
 * menuDe gives each item the selector that articleDuSelecteur maps back when the host calls the
 * target.
 */
#include "extension/articles.h"

#include <utility>

namespace mirune {
namespace {

// The exact spellings, colon included, are what articleDuSelecteur compares against, so one change
// here affects both directions.
constexpr std::string_view selecteurCopierLeLien = "copierLeLien:";
constexpr std::string_view selecteurEnvoyer = "envoyerAvecMirune:";

// The order is the menu's order: menuDe adds items as listed, so copierLeLien shows above envoyer.
std::vector<Article> lesDeux() { return {Article::copierLeLien, Article::envoyer}; }

}  // namespace

std::string_view titre(Article article) {
  switch (article) {
    case Article::copierLeLien:
      return Textes::copierLeLien;
    case Article::envoyer:
      return Textes::envoyer;
  }
  // Reached only for a value outside the enum's two cases; the result is an empty view.
  return {};
}

std::string_view selecteur(Article article) {
  switch (article) {
    case Article::copierLeLien:
      return selecteurCopierLeLien;
    case Article::envoyer:
      return selecteurEnvoyer;
  }
  return {};
}

// A byte-for-byte comparison: a different case, a missing colon or a trailing space gives nothing.
std::optional<Article> articleDuSelecteur(std::string_view nom) {
  if (nom == selecteurCopierLeLien) return Article::copierLeLien;
  if (nom == selecteurEnvoyer) return Article::envoyer;
  return std::nullopt;
}

Demande demandeDe(Article article, std::vector<std::string> chemins) {
  const Demande::Cas cas =
      article == Article::copierLeLien ? Demande::Cas::copierLeLien : Demande::Cas::envoyer;
  // Keeps only the leading paths that Demande::cheminsQuiTiennent counts as fitting for this case,
  // in order; the tests expect 300 short paths to become the first 256.
  chemins.resize(Demande::cheminsQuiTiennent(cas, chemins));
  switch (article) {
    case Article::copierLeLien:
      return Demande::copierLeLien(std::move(chemins));
    case Article::envoyer:
      break;
  }
  // envoyer leaves the switch, so every path through the function gives a request.
  return Demande::envoyer(std::move(chemins));
}

std::vector<Article> articles(std::span<const std::string> selection, const Racines& racines) {
  bool auMoinsUn = false;
  bool tousDansUneRacine = true;
  // Paths without a canonical form are skipped outright: they neither count as selected nor make
  // the selection fall outside a root.
  for (const std::string& chemin : selection) {
    const std::optional<std::string> canonique = Racines::canonique(chemin);
    if (!canonique) continue;
    auMoinsUn = true;
    // Once one path is outside, porte is no longer called, but the loop still runs to the end.
    if (tousDansUneRacine && !racines.porte(*canonique)) tousDansUneRacine = false;
  }
  if (!auMoinsUn) return {};
  if (tousDansUneRacine) return lesDeux();
  // For example, one path inside a root and one in the home folder gives envoyer alone.
  return {Article::envoyer};
}

std::vector<Article> articles(const std::optional<std::string>& dossier, const Racines& racines) {
  // Unlike a selection, a folder outside every root gets no item at all, not envoyer alone.
  if (!dossier || !racines.porte(*dossier)) return {};
  return lesDeux();
}

std::shared_ptr<NSMenu> menuDe(const std::vector<Article>& liste, std::weak_ptr<Cible> cible) {
  // nullptr rather than an empty menu.
  if (liste.empty()) return nullptr;
  auto menu = std::make_shared<NSMenu>("");
  for (const Article article : liste) {
    NSMenuItem item(std::string(titre(article)), std::string(selecteur(article)), "");
    item.setTarget(cible);
    menu->addItem(std::move(item));
  }
  return menu;
}

}  // namespace mirune
