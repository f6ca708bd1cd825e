/*
 * Checks that a stamped line carries the local time and offset of the Paris zone and loses them
 * again, and that lines not in the exact layout come back unchanged.
 */
#include "app/horodatage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testsupport/variable_temporaire.h"

namespace mirune {
namespace {

TEST(Horodatage, LaLigneGardeSonTexteDerriereLHeureLocaleAvecSonDecalage) {
  std::string ligne;
  {
    // TZ is set for this block only; tzset() makes localtime_r see the zone, and is called again
    // after the variable is restored.
    const test::VariableTemporaire fuseau("TZ", "Europe/Paris");
    ::tzset();
    // 2026-12-17 05:12:03.045 UTC: 06:12 in Paris in winter.
    const auto instant =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1797484323045));
    ligne = horodater("Mirune écoute sur « x »", instant);
  }
  ::tzset();
  EXPECT_EQ(ligne, "2026-12-17T06:12:03.045+0100 Mirune écoute sur « x »");
  EXPECT_EQ(sansHorodatage(ligne), "Mirune écoute sur « x »");
}

TEST(Horodatage, UneLigneSansHeureRevientEntiere) {
  for (const std::string ligne :
       {"", "Mirune arrêtée", "2026-12-17 06:12:03 pas le format", "2026-12-17T06:12:03.045+0100",
        "x026-12-17T06:12:03.045+0100 a"}) {
    EXPECT_EQ(sansHorodatage(ligne), ligne) << ligne;
  }
  // A negative offset is stripped just like a positive one.
  EXPECT_EQ(sansHorodatage("2026-12-17T06:12:03.045-0500 lien"), "lien");
}

}  // namespace
}  // namespace mirune
