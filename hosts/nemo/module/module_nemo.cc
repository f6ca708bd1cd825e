// The Nemo module: Nemo's calls for the module shared by GLib file managers
// (hosts/commun/glib/module_glib.h), its provider interfaces and the three entry points
// Nemo looks up. Every callback runs on Nemo's main thread.
#include <gio/gio.h>
#include <libnemo-extension/nemo-extension-types.h>
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-info-provider.h>
#include <libnemo-extension/nemo-menu-provider.h>

#include "hosts/commun/glib/module_glib.h"

// Keeps the three entry points exported in the module's dynamic symbol table whatever default
// visibility the build sets.
#define MIRUNE_EXPORTE __attribute__((visibility("default")))

namespace {

namespace glib = mirune::hote::glib;

NemoFileInfo* info(GObject* objet) { return NEMO_FILE_INFO(objet); }

// Nemo's side of the shared module's hooks, matched by position to ApiDuGestionnaire's
// declaration: the manager's name, a file's location, adding an emblem, finding the file info for
// a GFile, invalidating its extension info, and making a menu item.
const glib::ApiDuGestionnaire api = {
    "nemo",
    [](GObject* objet) { return nemo_file_info_get_location(info(objet)); },
    [](GObject* objet, const char* embleme) { nemo_file_info_add_emblem(info(objet), embleme); },
    [](GFile* lieu) { return reinterpret_cast<GObject*>(nemo_file_info_lookup(lieu)); },
    [](GObject* objet) { nemo_file_info_invalidate_extension_info(info(objet)); },
    [](const char* nom, const char* titre) {
      // The title also serves as the item's tooltip here, unlike in the Nautilus module; the icon
      // stays null.
      return G_OBJECT(nemo_menu_item_new(nom, titre, titre, nullptr));
    },
};

// Emblems are added within this call, so no handle is returned and the closure is never invoked;
// COMPLETE tells Nemo the information is final.
NemoOperationResult mettreAJour(NemoInfoProvider* /*fournisseur*/, NemoFileInfo* fichier,
                                GClosure* /*rappel*/, NemoOperationHandle** poignee) {
  if (poignee != nullptr) *poignee = nullptr;
  glib::completerInformation(G_OBJECT(fichier));
  return NEMO_OPERATION_COMPLETE;
}

// Nothing to cancel, since every update has finished before mettreAJour returns.
void annulerLaMiseAJour(NemoInfoProvider* /*fournisseur*/, NemoOperationHandle* /*poignee*/) {}

// Nemo's menu callbacks also receive the window, which the shared module does not use.
GList* articlesDeSelection(NemoMenuProvider* /*fournisseur*/, GtkWidget* /*fenetre*/,
                           GList* fichiers) {
  return glib::articlesDeSelection(fichiers);
}

GList* articlesDeFond(NemoMenuProvider* /*fournisseur*/, GtkWidget* /*fenetre*/,
                      NemoFileInfo* dossier) {
  return glib::articlesDeFond(G_OBJECT(dossier));
}

void initialiserLInformation(gpointer iface, gpointer /*donnee*/) {
  auto* interface = static_cast<NemoInfoProviderIface*>(iface);
  interface->update_file_info = mettreAJour;
  interface->cancel_update = annulerLaMiseAJour;
}

void initialiserLeMenu(gpointer iface, gpointer /*donnee*/) {
  auto* interface = static_cast<NemoMenuProviderIface*>(iface);
  interface->get_file_items = articlesDeSelection;
  interface->get_background_items = articlesDeFond;
}

// Stays 0 until nemo_module_initialize stores the type glib::initialiser returns; list_types hands
// out its address.
GType typeDuFournisseur = 0;

}  // namespace

extern "C" {

// Called when Nemo loads the module: registers one type implementing both provider interfaces
// through the shared module.
MIRUNE_EXPORTE void nemo_module_initialize(GTypeModule* module) {
  typeDuFournisseur =
      glib::initialiser(module, api, NEMO_TYPE_INFO_PROVIDER, initialiserLInformation,
                        NEMO_TYPE_MENU_PROVIDER, initialiserLeMenu);
}

MIRUNE_EXPORTE void nemo_module_shutdown(void) { glib::terminer(); }

// Reports exactly one type, through a pointer to static storage that outlives the call.
MIRUNE_EXPORTE void nemo_module_list_types(const GType** types, int* nombre) {
  *types = &typeDuFournisseur;
  *nombre = 1;
}

}  // extern "C"
