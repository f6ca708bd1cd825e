#include "hosts/commun/glib/boucle_glib.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace mirune::hote {
namespace {

// A task, and the name of the file manager whose loop runs it.
struct TacheNommee {
  Tache tache;
  const std::string* nom;
};

gboolean executer(gpointer donnee) {
  auto* nommee = static_cast<TacheNommee*>(donnee);
  try {
    nommee->tache();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MiruneFinder (%s) : %s\n", nommee->nom->c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "MiruneFinder (%s) : exception inconnue\n", nommee->nom->c_str());
  }
  return G_SOURCE_REMOVE;
}

void liberer(gpointer donnee) { delete static_cast<TacheNommee*>(donnee); }

void attacher(GSource* source, Tache tache, const std::string& nom) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, executer, new TacheNommee{std::move(tache), &nom}, liberer);
  // Thread-safe, and never runs the task inside this call, even on the main thread.
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

void BoucleGlib::poster(Tache tache) { attacher(g_idle_source_new(), std::move(tache), nom_); }

void BoucleGlib::posterApres(std::chrono::milliseconds delai, Tache tache) {
  attacher(g_timeout_source_new(static_cast<guint>(delai.count())), std::move(tache), nom_);
}

}  // namespace mirune::hote
