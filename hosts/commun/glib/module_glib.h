// ModuleGlib: everything a GLib file manager's module does with the file manager's objects
// (Nautilus, Nemo and Caja share their extension API's shape, each under its own names):
// the one Passerelle of the file manager's process, items followed through weak references
// on the file manager's objects, emblems added from the cache, menu items built from the
// extension's menus and their choice sent back, the extension started again when its bundle
// is replaced (hosts/garde), and the end of the extension's process when the file manager
// exits. Each file manager's module gives its own calls (ApiDuGestionnaire)
// and its C entry points, and nothing else.
//
// Every function runs on the file manager's main thread, and none lets an exception out: a
// module that throws or crashes takes the file manager down with it.
#pragma once

#include <gio/gio.h>

namespace mirune::hote::glib {

// The calls of one file manager's extension API. Its file and menu item objects are
// GObjects: they travel here as such.
struct ApiDuGestionnaire {
  const char* nom;                // "nautilus": in what the module writes on the error output
  GFile* (*lieu)(GObject* info);  // a new reference, or NULL
  void (*ajouterEmbleme)(GObject* info, const char* embleme);
  // The file manager's object for a file it has loaded (a new reference), or NULL.
  GObject* (*chercher)(GFile* lieu);
  void (*invalider)(GObject* info);
  // A new menu item (its tip, where the file manager wants one, is its title); NULL when
  // the file manager refuses it.
  GObject* (*nouvelArticle)(const char* nom, const char* titre);
};

// In the module's initialisation: registers the provider type (one object, both the
// information provider and the menu provider, by the interfaces and initialisers given),
// then, the first time, starts the gateway and with it the extension's process.
GType initialiser(GTypeModule* module, const ApiDuGestionnaire& api, GType typeInformation,
                  GInterfaceInitFunc initialiserInformation, GType typeMenu,
                  GInterfaceInitFunc initialiserMenu);
// In the module's shutdown: ends the extension's process.
void terminer();

// The information provider: the item's emblem from the cache, asking the extension for its
// badge the first time. The file manager's object is answered at once.
void completerInformation(GObject* info);
// The menu provider: the items for the selected files (a GList of the file manager's
// objects), and for the background of the folder shown. A new list of new menu items.
GList* articlesDeSelection(GList* fichiers);
GList* articlesDeFond(GObject* dossier);

}  // namespace mirune::hote::glib
