// The Caja module: Caja's calls for the module shared by GLib file managers
// (hosts/commun/glib/module_glib.h), its provider interfaces and the three entry points
// Caja looks up. Every callback runs on Caja's main thread.
#include <gio/gio.h>
#include <libcaja-extension/caja-extension-types.h>
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-info-provider.h>
#include <libcaja-extension/caja-menu-provider.h>

#include "hosts/commun/glib/module_glib.h"

// Default visibility keeps the three entry points exported even when the rest of the library hides
// its symbols.
#define MIRUNE_EXPORTE __attribute__((visibility("default")))

namespace {

namespace glib = mirune::hote::glib;

CajaFileInfo* info(GObject* objet) { return CAJA_FILE_INFO(objet); }

// Initialised by position, so the order of these calls must match the declaration of
// ApiDuGestionnaire: name, location, add emblem, lookup, invalidate, menu item.
const glib::ApiDuGestionnaire api = {
    "caja",
    [](GObject* objet) { return caja_file_info_get_location(info(objet)); },
    [](GObject* objet, const char* embleme) { caja_file_info_add_emblem(info(objet), embleme); },
    [](GFile* lieu) { return reinterpret_cast<GObject*>(caja_file_info_lookup(lieu)); },
    [](GObject* objet) { caja_file_info_invalidate_extension_info(info(objet)); },
    [](const char* nom, const char* titre) {
      // The title serves as both label and tooltip, and no icon is given.
      return G_OBJECT(caja_menu_item_new(nom, titre, titre, nullptr));
    },
};

CajaOperationResult mettreAJour(CajaInfoProvider* /*fournisseur*/, CajaFileInfo* fichier,
                                GClosure* /*rappel*/, CajaOperationHandle** poignee) {
  // The info is filled in synchronously, so no handle is left pending and the closure is never
  // called.
  if (poignee != nullptr) *poignee = nullptr;
  glib::completerInformation(G_OBJECT(fichier));
  return CAJA_OPERATION_COMPLETE;
}

// There is nothing to cancel, because every update has already completed when it returns.
void annulerLaMiseAJour(CajaInfoProvider* /*fournisseur*/, CajaOperationHandle* /*poignee*/) {}

GList* articlesDeSelection(CajaMenuProvider* /*fournisseur*/, GtkWidget* /*fenetre*/,
                           GList* fichiers) {
  // Caja's list of CajaFileInfo objects goes straight to the shared module.
  return glib::articlesDeSelection(fichiers);
}

GList* articlesDeFond(CajaMenuProvider* /*fournisseur*/, GtkWidget* /*fenetre*/,
                      CajaFileInfo* dossier) {
  return glib::articlesDeFond(G_OBJECT(dossier));
}

void initialiserLInformation(gpointer iface, gpointer /*donnee*/) {
  auto* interface = static_cast<CajaInfoProviderIface*>(iface);
  interface->update_file_info = mettreAJour;
  interface->cancel_update = annulerLaMiseAJour;
}

void initialiserLeMenu(gpointer iface, gpointer /*donnee*/) {
  auto* interface = static_cast<CajaMenuProviderIface*>(iface);
  interface->get_file_items = articlesDeSelection;
  interface->get_background_items = articlesDeFond;
}

// Stays 0 until caja_module_initialize sets it; caja_module_list_types hands out its address, so
// Caja reads whatever value initialisation left.
GType typeDuFournisseur = 0;

}  // namespace

extern "C" {

MIRUNE_EXPORTE void caja_module_initialize(GTypeModule* module) {
  typeDuFournisseur =
      glib::initialiser(module, api, CAJA_TYPE_INFO_PROVIDER, initialiserLInformation,
                        CAJA_TYPE_MENU_PROVIDER, initialiserLeMenu);
}

MIRUNE_EXPORTE void caja_module_shutdown(void) { glib::terminer(); }

// Reports the single provider type, registered with both the info and the menu interfaces.
MIRUNE_EXPORTE void caja_module_list_types(const GType** types, int* nombre) {
  *types = &typeDuFournisseur;
  *nombre = 1;
}

}  // extern "C"
