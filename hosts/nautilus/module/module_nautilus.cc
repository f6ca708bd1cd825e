// The Nautilus module: a GObject type that is Nautilus's information and menu provider, and
// the three entry points Nautilus looks up. Everything it does is in the Passerelle; this
// file only turns Nautilus's objects into paths and back. Every callback runs on
// Nautilus's main thread, and none lets an exception out: a module that throws or crashes
// takes Nautilus down with it.
#include <dlfcn.h>
#include <gio/gio.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "hosts/commun/extension_du_bundle.h"
#include "hosts/commun/glib/boucle_glib.h"
#include "hosts/commun/passerelle.h"

#define MIRUNE_EXPORTE __attribute__((visibility("default")))

namespace {

using mirune::hote::MenuPropose;
using mirune::hote::Passerelle;

// The module's one gateway, between nautilus_module_initialize and nautilus_module_shutdown.
mirune::hote::BoucleGlib* boucle = nullptr;
std::shared_ptr<Passerelle>* passerelle = nullptr;

Passerelle* laPasserelle() { return passerelle != nullptr ? passerelle->get() : nullptr; }

void dire(const std::string& phrase) {
  std::fprintf(stderr, "MiruneFinder (nautilus) : %s\n", phrase.c_str());
}

template <typename F, typename R>
R sansException(F&& corps, R parDefaut) {
  try {
    return corps();
  } catch (const std::exception& e) {
    dire(std::string("exception : ") + e.what());
  } catch (...) {
    dire("exception inconnue");
  }
  return parDefaut;
}

std::string cheminDe(NautilusFileInfo* info) {
  GFile* lieu = nautilus_file_info_get_location(info);
  if (lieu == nullptr) return {};
  char* chemin = g_file_get_path(lieu);
  g_object_unref(lieu);
  if (chemin == nullptr) return {};
  std::string texte(chemin);
  g_free(chemin);
  return texte;
}

// Which item each of Nautilus's file objects stands for, kept on the object itself. A
// weak reference tells when the object goes; its path is kept here, not read from an
// object being finalised.
struct Suivi {
  std::string chemin;
};
constexpr const char* cleDuSuivi = "mirune-suivi";

void surObjetParti(gpointer donnee, GObject* /*ancien*/) {
  std::unique_ptr<Suivi> suivi(static_cast<Suivi*>(donnee));
  sansException(
      [&] {
        if (Passerelle* p = laPasserelle()) p->disparu(suivi->chemin);
        return 0;
      },
      0);
}

void suivre(NautilusFileInfo* info, const std::string& chemin) {
  auto* suivi = static_cast<Suivi*>(g_object_get_data(G_OBJECT(info), cleDuSuivi));
  if (suivi == nullptr) {
    suivi = new Suivi{chemin};
    g_object_set_data(G_OBJECT(info), cleDuSuivi, suivi);
    g_object_weak_ref(G_OBJECT(info), surObjetParti, suivi);
    laPasserelle()->apparu(chemin);
  } else if (suivi->chemin != chemin) {  // renamed or moved
    laPasserelle()->disparu(suivi->chemin);
    suivi->chemin = chemin;
    laPasserelle()->apparu(chemin);
  }
}

void invalider(const std::string& chemin) {
  GFile* lieu = g_file_new_for_path(chemin.c_str());
  // Nothing for a file Nautilus has not loaded: it will ask when it does.
  if (NautilusFileInfo* info = nautilus_file_info_lookup(lieu)) {
    nautilus_file_info_invalidate_extension_info(info);
    g_object_unref(info);
  }
  g_object_unref(lieu);
}

NautilusOperationResult mettreAJour(NautilusInfoProvider* /*fournisseur*/, NautilusFileInfo* info,
                                    GClosure* /*rappel*/, NautilusOperationHandle** poignee) {
  if (poignee != nullptr) *poignee = nullptr;
  return sansException(
      [&] {
        Passerelle* p = laPasserelle();
        const std::string chemin = cheminDe(info);
        if (p == nullptr || chemin.empty()) return NAUTILUS_OPERATION_COMPLETE;
        suivre(info, chemin);
        if (const auto identifiant = p->pastille(chemin)) {
          if (const auto embleme = mirune::hote::emblemeDe(*identifiant)) {
            nautilus_file_info_add_emblem(info, embleme->c_str());
          }
        }
        return NAUTILUS_OPERATION_COMPLETE;
      },
      NAUTILUS_OPERATION_COMPLETE);
}

void annulerLaMiseAJour(NautilusInfoProvider* /*fournisseur*/,
                        NautilusOperationHandle* /*poignee*/) {}

// The item chosen: its menu and action, owned by the menu item.
struct Choix {
  MenuPropose menu;
  std::string action;
};

void liberer(gpointer donnee) { delete static_cast<Choix*>(donnee); }

void surChoix(NautilusMenuItem* /*article*/, gpointer donnee) {
  sansException(
      [&] {
        const auto* choix = static_cast<const Choix*>(donnee);
        Passerelle* p = laPasserelle();
        if (p != nullptr && !p->choisir(choix->menu, choix->action)) {
          dire("choix non transmis : " + choix->action);
        }
        return 0;
      },
      0);
}

GList* articlesDe(std::optional<MenuPropose> menu) {
  if (!menu) return nullptr;
  GList* liste = nullptr;
  for (const auto& article : menu->articles) {
    // The item's name makes its action's name in Nautilus's window, one per name: the
    // background's items and the selection's, built side by side, need names of their
    // own. Letters and digits only.
    std::string nom = "MiruneFinder-" + std::to_string(menu->appel.genre) + "-";
    for (const char c : article.action) {
      if (g_ascii_isalnum(c)) nom.push_back(c);
    }
    NautilusMenuItem* item =
        nautilus_menu_item_new(nom.c_str(), article.titre.c_str(), nullptr, nullptr);
    auto* choix = new Choix{*menu, article.action};
    g_object_set_data_full(G_OBJECT(item), "mirune-choix", choix, liberer);
    g_signal_connect(item, "activate", G_CALLBACK(surChoix), choix);
    liste = g_list_append(liste, item);
  }
  return liste;
}

GList* articlesDeSelection(NautilusMenuProvider* /*fournisseur*/, GList* fichiers) {
  return sansException(
      [&]() -> GList* {
        Passerelle* p = laPasserelle();
        if (p == nullptr) return nullptr;
        std::vector<std::string> chemins;
        for (GList* l = fichiers; l != nullptr; l = l->next) {
          chemins.push_back(cheminDe(NAUTILUS_FILE_INFO(l->data)));
        }
        return articlesDe(p->menuDeSelection(chemins));
      },
      static_cast<GList*>(nullptr));
}

GList* articlesDeFond(NautilusMenuProvider* /*fournisseur*/, NautilusFileInfo* dossier) {
  return sansException(
      [&]() -> GList* {
        Passerelle* p = laPasserelle();
        if (p == nullptr) return nullptr;
        return articlesDe(p->menuDeFond(cheminDe(dossier)));
      },
      static_cast<GList*>(nullptr));
}

// The provider type, registered in the module's GTypeModule.
struct MiruneFournisseur {
  GObject parent;
};
struct MiruneFournisseurClass {
  GObjectClass parent;
};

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

GType typeDuFournisseur = 0;

void enregistrerLeType(GTypeModule* module) {
  const GTypeInfo info = {
      sizeof(MiruneFournisseurClass), nullptr, nullptr, nullptr, nullptr, nullptr,
      sizeof(MiruneFournisseur),      0,       nullptr, nullptr};
  typeDuFournisseur = g_type_module_register_type(module, G_TYPE_OBJECT, "MiruneFournisseur", &info,
                                                  static_cast<GTypeFlags>(0));
  const GInterfaceInfo information = {initialiserLInformation, nullptr, nullptr};
  g_type_module_add_interface(module, typeDuFournisseur, NAUTILUS_TYPE_INFO_PROVIDER, &information);
  const GInterfaceInfo menu = {initialiserLeMenu, nullptr, nullptr};
  g_type_module_add_interface(module, typeDuFournisseur, NAUTILUS_TYPE_MENU_PROVIDER, &menu);
}

// Ends the extension's process when Nautilus exits, which it does without shutting its
// modules down: the extension sees its channel close, exits, and is reaped here, not left
// to whoever adopts it.
void arreterALaSortie() {
  sansException(
      [&] {
        delete passerelle;
        passerelle = nullptr;
        return 0;
      },
      0);
}

// The module stays loaded until the process ends, so that the exit handler above, and the
// tasks and threads of the gateway, never outlive its code.
void resterCharge() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&resterCharge), &info) != 0 && info.dli_fname != nullptr) {
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace

extern "C" {

MIRUNE_EXPORTE void nautilus_module_initialize(GTypeModule* module) {
  sansException(
      [&] {
        enregistrerLeType(module);
        if (passerelle != nullptr) return 0;
        resterCharge();
        std::atexit(arreterALaSortie);
        boucle = new mirune::hote::BoucleGlib("nautilus");
        Passerelle::Rappels rappels;
        rappels.invalider = invalider;
        rappels.dire = dire;
        passerelle = new std::shared_ptr<Passerelle>(
            Passerelle::creer(*boucle, mirune::hote::lanceurDuBundle(), std::move(rappels), {}));
        (*passerelle)->demarrer();
        return 0;
      },
      0);
}

MIRUNE_EXPORTE void nautilus_module_shutdown(void) {
  // The main loop has stopped: the tasks still attached to it are released with its
  // context, never run; the Boucle stays, as they may still name it.
  arreterALaSortie();
}

MIRUNE_EXPORTE void nautilus_module_list_types(const GType** types, int* nombre) {
  *types = &typeDuFournisseur;
  *nombre = 1;
}

}  // extern "C"
