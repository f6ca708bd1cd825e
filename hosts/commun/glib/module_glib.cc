#include "hosts/commun/glib/module_glib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hosts/commun/extension_du_bundle.h"
#include "hosts/commun/glib/boucle_glib.h"
#include "hosts/commun/passerelle.h"
#include "hosts/commun/sans_exception.h"
#include "hosts/garde/garde_du_bundle.h"

namespace mirune::hote::glib {
namespace {

// The module's one gateway, between initialiser and terminer; the file manager's calls.
const ApiDuGestionnaire* api = nullptr;
BoucleGlib* boucle = nullptr;
std::shared_ptr<Passerelle>* passerelle = nullptr;
// The watch on the extension's bundle: replaced (an upgrade) or removed, the extension is
// started again from what is installed now.
GardeDuBundle* garde = nullptr;

Passerelle* laPasserelle() { return passerelle != nullptr ? passerelle->get() : nullptr; }

void dire(const std::string& phrase) {
  std::fprintf(stderr, "MiruneFinder (%s) : %s\n", api != nullptr ? api->nom : "?", phrase.c_str());
}

template <typename F, typename R>
R sansException(F&& corps, R parDefaut) {
  return hote::sansException(std::forward<F>(corps), std::move(parDefaut), dire);
}

std::string cheminDe(GObject* info) {
  GFile* lieu = api->lieu(info);
  if (lieu == nullptr) return {};
  char* chemin = g_file_get_path(lieu);
  g_object_unref(lieu);
  if (chemin == nullptr) return {};
  std::string texte(chemin);
  g_free(chemin);
  return texte;
}

// Which item each of the file manager's file objects stands for, kept on the object itself.
// A weak reference tells when the object goes; its path is kept here, not read from an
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

void suivre(GObject* info, const std::string& chemin) {
  auto* suivi = static_cast<Suivi*>(g_object_get_data(info, cleDuSuivi));
  if (suivi == nullptr) {
    suivi = new Suivi{chemin};
    g_object_set_data(info, cleDuSuivi, suivi);
    g_object_weak_ref(info, surObjetParti, suivi);
    laPasserelle()->apparu(chemin);
  } else if (suivi->chemin != chemin) {  // renamed or moved
    laPasserelle()->disparu(suivi->chemin);
    suivi->chemin = chemin;
    laPasserelle()->apparu(chemin);
  }
}

void invalider(const std::string& chemin) {
  GFile* lieu = g_file_new_for_path(chemin.c_str());
  // Nothing for a file the file manager has not loaded: it will ask when it does.
  if (GObject* info = api->chercher(lieu)) {
    api->invalider(info);
    g_object_unref(info);
  }
  g_object_unref(lieu);
}

// The item chosen: its menu and action, owned by the menu item.
struct Choix {
  MenuPropose menu;
  std::string action;
};

void liberer(gpointer donnee) { delete static_cast<Choix*>(donnee); }

void surChoix(GObject* /*article*/, gpointer donnee) {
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
    // The item's name makes its action's name in the file manager's window, one per name:
    // the background's items and the selection's, built side by side, need names of their
    // own. Letters and digits only.
    std::string nom = "MiruneFinder-" + std::to_string(menu->appel.genre) + "-";
    for (const char c : article.action) {
      if (g_ascii_isalnum(c)) nom.push_back(c);
    }
    GObject* item = api->nouvelArticle(nom.c_str(), article.titre.c_str());
    if (item == nullptr) continue;  // refused by the file manager: the menu goes without it
    auto* choix = new Choix{*menu, article.action};
    g_object_set_data_full(item, "mirune-choix", choix, liberer);
    g_signal_connect(item, "activate", G_CALLBACK(surChoix), choix);
    liste = g_list_append(liste, item);
  }
  return liste;
}

// The provider type, registered in the module's GTypeModule.
struct MiruneFournisseur {
  GObject parent;
};
struct MiruneFournisseurClass {
  GObjectClass parent;
};

GType enregistrerLeType(GTypeModule* module, GType typeInformation,
                        GInterfaceInitFunc initialiserInformation, GType typeMenu,
                        GInterfaceInitFunc initialiserMenu) {
  const GTypeInfo info = {
      sizeof(MiruneFournisseurClass), nullptr, nullptr, nullptr, nullptr, nullptr,
      sizeof(MiruneFournisseur),      0,       nullptr, nullptr};
  const GType type = g_type_module_register_type(module, G_TYPE_OBJECT, "MiruneFournisseur", &info,
                                                 static_cast<GTypeFlags>(0));
  const GInterfaceInfo information = {initialiserInformation, nullptr, nullptr};
  g_type_module_add_interface(module, type, typeInformation, &information);
  const GInterfaceInfo menu = {initialiserMenu, nullptr, nullptr};
  g_type_module_add_interface(module, type, typeMenu, &menu);
  return type;
}

// Ends the extension's process when the file manager exits, which it does without shutting
// its modules down: the extension sees its channel close, exits, and is reaped here, not
// left to whoever adopts it.
void arreterALaSortie() {
  sansException(
      [&] {
        delete garde;
        garde = nullptr;
        delete passerelle;
        passerelle = nullptr;
        return 0;
      },
      0);
}

// Watches the extension's bundle that was found, or where the package puts it.
void surveillerLeBundle() {
  const std::string bundle = extensionInstallee().value_or(std::string(applicationPourTous) +
                                                           "/Contents/PlugIns/MiruneFinder.appex");
  auto surveillance = GardeDuBundle::surveiller(bundle, [](ChangementDuBundle) {
    // From the watch's thread to the main loop, where the gateway lives.
    boucle->poster([] {
      if (Passerelle* p = laPasserelle()) p->relancer();
    });
  });
  if (auto* raison = std::get_if<std::string>(&surveillance)) {
    dire("le bundle de l'extension n'est pas surveillé : " + *raison);
    return;
  }
  garde = std::get<std::unique_ptr<GardeDuBundle>>(surveillance).release();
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

GType initialiser(GTypeModule* module, const ApiDuGestionnaire& lApi, GType typeInformation,
                  GInterfaceInitFunc initialiserInformation, GType typeMenu,
                  GInterfaceInitFunc initialiserMenu) {
  return sansException(
      [&] {
        api = &lApi;
        const GType type = enregistrerLeType(module, typeInformation, initialiserInformation,
                                             typeMenu, initialiserMenu);
        if (passerelle != nullptr) return type;
        resterCharge();
        std::atexit(arreterALaSortie);
        boucle = new BoucleGlib(lApi.nom);
        Passerelle::Rappels rappels;
        rappels.invalider = invalider;
        rappels.dire = dire;
        passerelle = new std::shared_ptr<Passerelle>(
            Passerelle::creer(*boucle, lanceurDuBundle(), std::move(rappels), {}));
        (*passerelle)->demarrer();
        surveillerLeBundle();
        return type;
      },
      GType{0});
}

void terminer() {
  // The main loop has stopped: the tasks still attached to it are released with its
  // context, never run; the Boucle stays, as they may still name it.
  arreterALaSortie();
}

void completerInformation(GObject* info) {
  sansException(
      [&] {
        Passerelle* p = laPasserelle();
        const std::string chemin = cheminDe(info);
        if (p == nullptr || chemin.empty()) return 0;
        suivre(info, chemin);
        if (const auto identifiant = p->pastille(chemin)) {
          if (const auto embleme = emblemeDe(*identifiant)) {
            api->ajouterEmbleme(info, embleme->c_str());
          }
        }
        return 0;
      },
      0);
}

GList* articlesDeSelection(GList* fichiers) {
  return sansException(
      [&]() -> GList* {
        Passerelle* p = laPasserelle();
        if (p == nullptr) return nullptr;
        std::vector<std::string> chemins;
        for (GList* l = fichiers; l != nullptr; l = l->next) {
          chemins.push_back(cheminDe(G_OBJECT(l->data)));
        }
        return articlesDe(p->menuDeSelection(chemins));
      },
      static_cast<GList*>(nullptr));
}

GList* articlesDeFond(GObject* dossier) {
  return sansException(
      [&]() -> GList* {
        Passerelle* p = laPasserelle();
        if (p == nullptr) return nullptr;
        return articlesDe(p->menuDeFond(cheminDe(dossier)));
      },
      static_cast<GList*>(nullptr));
}

}  // namespace mirune::hote::glib
