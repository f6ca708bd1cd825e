// The items the extension adds to the Finder's context menu ("Copier le lien de partage",
// "Envoyer avec Mirune…"): their texts, which of them a click offers, the request each one
// entrusts to the link, and the menu built from them.
//
// Pure functions of their arguments, without state; any thread may call them. The menu
// built is a fresh value owned by the caller; it holds its target only weakly.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hote/menu.h"
#include "protocol/demande.h"
#include "tracking/racines.h"

namespace mirune {

// The texts the user sees, in French.
namespace Textes {
inline constexpr std::string_view copierLeLien = "Copier le lien de partage";
// Ends with the single character U+2026, not three full stops.
inline constexpr std::string_view envoyer = "Envoyer avec Mirune\u2026";
}  // namespace Textes

// A menu item. A list of them is always empty, [envoyer] or [copierLeLien, envoyer], the
// order in which the menu shows them.
enum class Article { copierLeLien, envoyer };

// The item's title: Textes::copierLeLien or Textes::envoyer.
std::string_view titre(Article article);
// The name of the action the host sends to the item's target: "copierLeLien:" or
// "envoyerAvecMirune:".
std::string_view selecteur(Article article);
// The item whose action has that name; nothing for any other selector.
std::optional<Article> articleDuSelecteur(std::string_view selecteur);

// The request a chosen item entrusts to the link: Demande::copierLeLien or
// Demande::envoyer with the paths as given (each one that can be written). Only the first
// paths that fit in one line are kept, in order, at most Protocole::cheminsMax (256): a
// longer request could not be written at all.
Demande demandeDe(Article article, std::vector<std::string> chemins);

// The items for a selection of items: none when no path has a canonical form (those
// without one are ignored), both when every remaining path lies in a root, otherwise
// "Envoyer avec Mirune…" alone.
std::vector<Article> articles(std::span<const std::string> selection, const Racines& racines);

// The items for a clicked folder (a folder's background or its sidebar entry): both when
// the folder lies in a root, none when it does not, has no canonical form, or is absent.
std::vector<Article> articles(const std::optional<std::string>& dossier, const Racines& racines);

// The menu that shows these items: an empty title, then for each item in order its title,
// its action's selector, no key equivalent, and `cible` as its target. Nothing for an
// empty list: the extension then adds no item.
std::shared_ptr<NSMenu> menuDe(const std::vector<Article>& liste, std::weak_ptr<Cible> cible);

}  // namespace mirune
