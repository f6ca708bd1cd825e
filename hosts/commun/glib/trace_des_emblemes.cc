/*
 * Opens the trace file on first use, from the environment variable, and appends one timestamped
 * line per event to it. A main-loop timer flushes the buffer every 100 ms, so writes reach the
 * file in batches.
 */
#include "hosts/commun/glib/trace_des_emblemes.h"

#include <glib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace mirune::hote::glib::trace {
namespace {

std::FILE* ouvrir() {
  const char* chemin = std::getenv("MIRUNE_TRACE_EMBLEMES");
  if (chemin == nullptr || *chemin == '\0') return nullptr;
  // The "a" mode appends to the file, and glibc's "e" flag closes it on exec.
  std::FILE* fichier = std::fopen(chemin, "ae");
  if (fichier == nullptr) return nullptr;
  // Full buffering with 1 << 20 = 1,048,576 bytes: a line reaches the file at the next timer
  // flush, or sooner if the buffer fills.
  std::setvbuf(fichier, nullptr, _IOFBF, 1 << 20);
  g_timeout_add(
      100,
      [](gpointer f) -> gboolean {
        std::fflush(static_cast<std::FILE*>(f));
        return G_SOURCE_CONTINUE;
      },
      fichier);
  return fichier;
}

std::FILE* fichier() {
  // Function-local static: ouvrir runs once, at the first call, and a null result is kept too.
  static std::FILE* const ouvert = ouvrir();
  return ouvert;
}

}  // namespace

bool active() { return fichier() != nullptr; }

void noter(std::string_view mot, std::string_view chemin) {
  std::FILE* f = fichier();
  if (f == nullptr) return;
  timespec maintenant{};
  ::clock_gettime(CLOCK_MONOTONIC, &maintenant);
  // Example: tv_sec 12 and tv_nsec 500 give 12000000500.
  const long long ns =
      static_cast<long long>(maintenant.tv_sec) * 1000000000LL + maintenant.tv_nsec;
  // "%.*s" takes a length and then a pointer, because a string_view need not end in a null
  // character.
  std::fprintf(f, "%lld %.*s %.*s\n", ns, static_cast<int>(mot.size()), mot.data(),
               static_cast<int>(chemin.size()), chemin.data());
}

}  // namespace mirune::hote::glib::trace
