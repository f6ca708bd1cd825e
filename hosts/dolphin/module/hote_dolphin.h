// The Dolphin host: what Dolphin's two plugins (badges, menu) ask of the one gateway of
// Dolphin's process (hosts/commun/passerelle.h), which runs the extension's process from the
// first call until Dolphin quits. Qt lets one shared object carry one plugin: this library
// is the one both plugins link, and holds the gateway.
//
// Dolphin knows its items by URL and tells a plugin nothing when it stops showing one: an
// item is followed from the first time its badge is asked until Dolphin quits (only items
// inside the watched folders, once those are known).
//
// Main thread only (Dolphin calls its plugins there; the extension's effects are brought
// there as queued events of the application object). No exception leaves these calls.
#pragma once

#include <QList>
#include <QStringList>

class KFileItemListProperties;
class KOverlayIconPlugin;
class QAction;
class QObject;
class QUrl;

#define MIRUNE_DOLPHIN_EXPORTE __attribute__((visibility("default")))

namespace mirune::hote::dolphin {

// The overlay icons of the item at `url`, from the cache at once: its badge's emblem, or
// nothing (the extension is asked for it the first time, and the change pushed later).
MIRUNE_DOLPHIN_EXPORTE QStringList emblemesDe(const QUrl& url);
// From now on, each change of an item's badge is pushed through `greffon`'s
// overlaysChanged, once the cache holds it (Dolphin asks again there, and must get the new
// one). Until the plugin is destroyed.
MIRUNE_DOLPHIN_EXPORTE void pousserPar(KOverlayIconPlugin* greffon);
// The menu items of the extension for the selected items, children of `parent`, each
// sending its choice when triggered. Empty outside the watched folders, without an
// extension, or when it did not answer in time.
MIRUNE_DOLPHIN_EXPORTE QList<QAction*> articlesDeMenu(const KFileItemListProperties& selection,
                                                      QObject* parent);

}  // namespace mirune::hote::dolphin
