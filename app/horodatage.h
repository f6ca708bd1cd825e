// The timestamps of the application's log in its container ("mirune.log"): each line there
// begins with the local time it was written, to the millisecond, and its offset from UTC,
// e.g. "2026-12-17T06:12:03.123+0100 Mirune écoute sur « … »". Standard output gets the
// bare lines. Any thread may call.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirune {

// The line with the time `instant` in front of it, in the local time zone.
std::string horodater(std::string_view ligne, std::chrono::system_clock::time_point instant =
                                                  std::chrono::system_clock::now());

// The line without its timestamp; a line that has none comes back whole.
std::string_view sansHorodatage(std::string_view ligne);

}  // namespace mirune
