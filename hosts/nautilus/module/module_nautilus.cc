// The Nautilus module: Nautilus's calls for the module shared by GLib file managers
// (hosts/commun/glib/module_glib.h), its provider interfaces and the three entry points
// Nautilus looks up. Every callback runs on Nautilus's main thread.
#include <gio/gio.h>
extern "C" {
#include <nautilus-extension.h>
}

#include "hosts/commun/glib/module_glib.h"

// Marks the three entry points for export, so they stay in the module's dynamic symbol table
// whatever default visibility the build sets.
#define MIRUNE_EXPORTE __attribute__((visibility("default")))

namespace {

namespace glib = mirune::hote::glib;

NautilusFileInfo* info(GObject* objet) { return NAUTILUS_FILE_INFO(objet); }

// The hooks the shared GLib module calls, given by position in the order ApiDuGestionnaire
// declares them: the manager's name, a file's location, adding an emblem, finding the file info
// for a GFile, invalidating its extension info, and making a menu item.
const glib::ApiDuGestionnaire api = {
    "nautilus",
    [](GObject* objet) { return nautilus_file_info_get_location(info(objet)); },
    [](GObject* objet, const char* embleme) {
      nautilus_file_info_add_emblem(info(objet), embleme);
    },
    [](GFile* lieu) { return reinterpret_cast<GObject*>(nautilus_file_info_lookup(lieu)); },
    [](GObject* objet) { nautilus_file_info_invalidate_extension_info(info(objet)); },
    [](const char* nom, const char* titre) {
      // The label alone; the tooltip and icon arguments stay null.
      return G_OBJECT(nautilus_menu_item_new(nom, titre, nullptr, nullptr));
    },
};

// Emblems are added within this call, so no handle is handed back and the closure is never
// invoked; COMPLETE tells Nautilus the file's information is final.
NautilusOperationResult mettreAJour(NautilusInfoProvider* /*fournisseur*/,
                                    NautilusFileInfo* fichier, GClosure* /*rappel*/,
                                    NautilusOperationHandle** poignee) {
  if (poignee != nullptr) *poignee = nullptr;
  glib::completerInformation(G_OBJECT(fichier));
  return NAUTILUS_OPERATION_COMPLETE;
}

// Nothing to cancel, since every update has completed before mettreAJour returns.
void annulerLaMiseAJour(NautilusInfoProvider* /*fournisseur*/,
                        NautilusOperationHandle* /*poignee*/) {}

GList* articlesDeSelection(NautilusMenuProvider* /*fournisseur*/, GList* fichiers) {
  return glib::articlesDeSelection(fichiers);
}

GList* articlesDeFond(NautilusMenuProvider* /*fournisseur*/, NautilusFileInfo* dossier) {
  return glib::articlesDeFond(G_OBJECT(dossier));
}

// Fills the info provider's table when GObject initializes the interface on the registered type.
void initialiserLInformation(gpointer iface, gpointer /*donnee*/) {
  auto* interface = static_cast<NautilusInfoProviderInterface*>(iface);
  interface->update_file_info = mettreAJour;
  interface->cancel_update = annulerLaMiseAJour;
}

void initialiserLeMenu(gpointer iface, gpointer /*donnee*/) {
  auto* interface = static_cast<NautilusMenuProviderInterface*>(iface);
  interface->get_file_items = articlesDeSelection;
  interface->get_background_items = articlesDeFond;
}

// Stays 0 until nautilus_module_initialize stores the type that glib::initialiser returns;
// list_types hands out its address.
GType typeDuFournisseur = 0;

}  // namespace

extern "C" {

// Called when Nautilus loads the module: registers, through the shared module, one type
// implementing both provider interfaces.
MIRUNE_EXPORTE void nautilus_module_initialize(GTypeModule* module) {
  typeDuFournisseur =
      glib::initialiser(module, api, NAUTILUS_TYPE_INFO_PROVIDER, initialiserLInformation,
                        NAUTILUS_TYPE_MENU_PROVIDER, initialiserLeMenu);
}

MIRUNE_EXPORTE void nautilus_module_shutdown(void) { glib::terminer(); }

// Reports exactly one type, through a pointer to static storage that outlives the call.
MIRUNE_EXPORTE void nautilus_module_list_types(const GType** types, int* nombre) {
  *types = &typeDuFournisseur;
  *nombre = 1;
}

}  // extern "C"
