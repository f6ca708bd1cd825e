// Delays of the link's settings, given in seconds as doubles, turned into clock durations.
// Stateless; any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

namespace mirune {

// `secondes` as a duration: a negative or undefined (NaN) delay is no delay, and a delay
// beyond ten years is ten years, so that adding it to a clock's time cannot overflow.
inline std::chrono::nanoseconds dureeDe(double secondes) {
  constexpr double plafond = 10.0 * 365.0 * 86400.0;
  if (std::isnan(secondes) || secondes <= 0.0) return std::chrono::nanoseconds(0);
  const double bornee = std::min(secondes, plafond);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(bornee));
}

}  // namespace mirune
