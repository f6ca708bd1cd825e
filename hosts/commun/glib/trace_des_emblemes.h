// TraceDesEmblemes: a record, for measuring a file manager by hand, of when it asked for
// each item's information, when the extension's badge made the module invalidate it, and
// when the module gave it an emblem. Off unless the environment variable
// MIRUNE_TRACE_EMBLEMES names a file: one line per event, "<ns> <mot> <chemin>", where
// <ns> is CLOCK_MONOTONIC in nanoseconds (what Python's time.monotonic_ns() reads) and
// <mot> is "demande", "invalide" or "embleme". The lines are buffered and written every
// 100 ms from the main loop, so that a measurement pays a copy per event, not a write.
//
// Main thread of the file manager only.
#pragma once

#include <string_view>

namespace mirune::hote::glib::trace {

// Whether the trace is on (read once).
bool active();
void noter(std::string_view mot, std::string_view chemin);

}  // namespace mirune::hote::glib::trace
