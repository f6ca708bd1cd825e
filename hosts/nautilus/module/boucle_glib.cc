/*
 * Runs tasks on the default GLib main context: each task is moved to the heap and given to a
 * one-shot idle or timeout source, which runs it once and frees it through the source's destroy
 * notify.
 */
#include "hosts/nautilus/module/boucle_glib.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace mirune::nautilus {
namespace {

// Runs the task, reports any exception on stderr so none unwinds through GLib's C frames, and
// removes the source after this single run.
gboolean executer(gpointer donnee) {
  try {
    (*static_cast<Tache*>(donnee))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MiruneFinder (nautilus) : %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "MiruneFinder (nautilus) : exception inconnue\n");
  }
  return G_SOURCE_REMOVE;
}

void liberer(gpointer donnee) { delete static_cast<Tache*>(donnee); }

void attacher(GSource* source, Tache tache) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, executer, new Tache(std::move(tache)), liberer);
  // Thread-safe, and never runs the task inside this call, even on the main thread.
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

void BoucleGlib::poster(Tache tache) { attacher(g_idle_source_new(), std::move(tache)); }

void BoucleGlib::posterApres(std::chrono::milliseconds delai, Tache tache) {
  attacher(g_timeout_source_new(static_cast<guint>(delai.count())), std::move(tache));
}

}  // namespace mirune::nautilus
