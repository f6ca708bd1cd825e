// Preloaded into the file manager alone (Nautilus, Nemo or Caja) by the headless session
// when it runs as a normal user. Each reads its modules from one folder, fixed when it was
// built, that only root may change or mount over; and in a user namespace, where a user
// could mount, the system's files show as nobody's, which the extension rightly refuses in
// the application's mappings. All three list that folder with g_dir_open and open each
// module with g_module_open. So, for this one process: the modules folder
// $MIRUNE_DOSSIER_DES_MODULES reads as $MIRUNE_MODULES_AILLEURS (g_dir_open), and a module
// named under it is opened from there (g_module_open). Nothing else changes; the folder
// need not exist (Nemo's own package does not make it).
//
// The variables and LD_PRELOAD itself are taken out of the environment at load, so that
// nothing the file manager starts (the extension among them) inherits them.
#include <dlfcn.h>
#include <glib.h>
#include <gmodule.h>
#include <stdlib.h>

#include <string>
#include <string_view>

namespace {

std::string& dossierDuGestionnaire() {
  static std::string dossier;
  return dossier;
}
std::string& dossierDesModules() {
  static std::string dossier;
  return dossier;
}

// `chemin` moved from the file manager's folder to ours; nothing when it is not under it.
bool deplacer(const char* chemin, std::string& deplace) {
  const std::string& de = dossierDuGestionnaire();
  if (chemin == nullptr || de.empty() || dossierDesModules().empty()) return false;
  const std::string_view vue(chemin);
  if (vue == de) {
    deplace = dossierDesModules();
    return true;
  }
  if (vue.size() > de.size() && vue.starts_with(de) && vue[de.size()] == '/') {
    deplace = dossierDesModules() + std::string(vue.substr(de.size()));
    return true;
  }
  return false;
}

__attribute__((constructor)) void prendreLesReglages() {
  if (const char* de = ::getenv("MIRUNE_DOSSIER_DES_MODULES")) dossierDuGestionnaire() = de;
  if (const char* vers = ::getenv("MIRUNE_MODULES_AILLEURS")) dossierDesModules() = vers;
  ::unsetenv("MIRUNE_DOSSIER_DES_MODULES");
  ::unsetenv("MIRUNE_MODULES_AILLEURS");
  ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) GDir* g_dir_open(const gchar* chemin, guint drapeaux,
                                                        GError** erreur) {
  using Reelle = GDir* (*)(const gchar*, guint, GError**);
  static const auto reelle = reinterpret_cast<Reelle>(::dlsym(RTLD_NEXT, "g_dir_open"));
  std::string deplace;
  return reelle(deplacer(chemin, deplace) ? deplace.c_str() : chemin, drapeaux, erreur);
}

__attribute__((visibility("default"))) GModule* g_module_open(const gchar* chemin,
                                                              GModuleFlags drapeaux) {
  using Reelle = GModule* (*)(const gchar*, GModuleFlags);
  static const auto reelle = reinterpret_cast<Reelle>(::dlsym(RTLD_NEXT, "g_module_open"));
  std::string deplace;
  return reelle(deplacer(chemin, deplace) ? deplace.c_str() : chemin, drapeaux);
}

}  // extern "C"
