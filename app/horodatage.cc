/*
 * Puts the local time, with milliseconds and the UTC offset, in front of a log line, and strips
 * such a prefix again only when it matches the fixed layout character by character.
 */
#include "app/horodatage.h"

#include <time.h>

#include <cctype>
#include <cstdio>

namespace mirune {
namespace {

// "YYYY-MM-DDTHH:MM:SS.mmm+hhmm " : the date, a dot and milliseconds, the offset, a space.
constexpr std::string_view modele = "0000-00-00T00:00:00.000+0000 ";

}  // namespace

std::string horodater(std::string_view ligne, std::chrono::system_clock::time_point instant) {
  const auto depuisLEpoque = instant.time_since_epoch();
  const std::time_t secondes =
      std::chrono::duration_cast<std::chrono::seconds>(depuisLEpoque).count();
  // The milliseconds within the second: 1797484323045 ms gives 45, printed as "045".
  const auto millisecondes =
      std::chrono::duration_cast<std::chrono::milliseconds>(depuisLEpoque).count() % 1000;
  tm local{};
  char date[32] = "";
  char decalage[8] = "+0000";
  // When the local time cannot be found, the date stays empty and the offset stays "+0000", so
  // only ".mmm+0000 " precedes the line.
  if (::localtime_r(&secondes, &local) != nullptr) {
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(decalage, sizeof decalage, "%z", &local);
  }
  char tete[64];
  std::snprintf(tete, sizeof tete, "%s.%03d%s ", date, static_cast<int>(millisecondes), decalage);
  std::string resultat(tete);
  resultat.append(ligne);
  return resultat;
}

std::string_view sansHorodatage(std::string_view ligne) {
  if (ligne.size() < modele.size()) return ligne;
  for (std::size_t i = 0; i < modele.size(); ++i) {
    const char attendu = modele[i];
    const char lu = ligne[i];
    const bool chiffre = std::isdigit(static_cast<unsigned char>(lu)) != 0;
    // A '0' in the pattern wants a digit, '+' wants either sign, anything else wants itself; so
    // "x026-…" fails at once, and a 28-character stamp lacking the final space is returned whole
    // by the length test.
    if (attendu == '0' ? !chiffre : (attendu == '+' ? lu != '+' && lu != '-' : lu != attendu)) {
      return ligne;
    }
  }
  return ligne.substr(modele.size());
}

}  // namespace mirune
