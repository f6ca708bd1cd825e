// A Nautilus module for measuring Nautilus's own cost of showing emblems: it gives every
// item the emblem "emblem-mirune-a-jour" at Nautilus's first ask, from memory, with no
// extension, no socket and no application behind it, and writes the same trace as the real
// module (hosts/commun/glib/trace_des_emblemes.h). The measurement of a large folder
// (mesure_nautilus_main.cc) compares the real module with this one.
#include <gio/gio.h>
extern "C" {
#include <nautilus-extension.h>
}

#include "hosts/commun/glib/trace_des_emblemes.h"

#define MIRUNE_EXPORTE __attribute__((visibility("default")))

namespace {

namespace trace = mirune::hote::glib::trace;

NautilusOperationResult mettreAJour(NautilusInfoProvider* /*fournisseur*/,
                                    NautilusFileInfo* fichier, GClosure* /*rappel*/,
                                    NautilusOperationHandle** poignee) {
  if (poignee != nullptr) *poignee = nullptr;
  GFile* lieu = nautilus_file_info_get_location(fichier);
  char* chemin = lieu != nullptr ? g_file_get_path(lieu) : nullptr;
  if (chemin != nullptr) {
    trace::noter("demande", chemin);
    nautilus_file_info_add_emblem(fichier, "mirune-a-jour");
    trace::noter("embleme", chemin);
  }
  g_free(chemin);
  if (lieu != nullptr) g_object_unref(lieu);
  return NAUTILUS_OPERATION_COMPLETE;
}

void annuler(NautilusInfoProvider* /*fournisseur*/, NautilusOperationHandle* /*poignee*/) {}

void initialiserLInformation(gpointer iface, gpointer /*donnee*/) {
  auto* interface = static_cast<NautilusInfoProviderInterface*>(iface);
  interface->update_file_info = mettreAJour;
  interface->cancel_update = annuler;
}

struct Fournisseur {
  GObject parent;
};
struct FournisseurClass {
  GObjectClass parent;
};

GType typeDuFournisseur = 0;

}  // namespace

extern "C" {

MIRUNE_EXPORTE void nautilus_module_initialize(GTypeModule* module) {
  GTypeInfo info{};
  info.class_size = sizeof(FournisseurClass);
  info.instance_size = sizeof(Fournisseur);
  typeDuFournisseur = g_type_module_register_type(module, G_TYPE_OBJECT, "MiruneImmediat", &info,
                                                  static_cast<GTypeFlags>(0));
  const GInterfaceInfo information = {initialiserLInformation, nullptr, nullptr};
  g_type_module_add_interface(module, typeDuFournisseur, NAUTILUS_TYPE_INFO_PROVIDER, &information);
}

MIRUNE_EXPORTE void nautilus_module_shutdown(void) {}

MIRUNE_EXPORTE void nautilus_module_list_types(const GType** types, int* nombre) {
  *types = &typeDuFournisseur;
  *nombre = 1;
}

}  // extern "C"
