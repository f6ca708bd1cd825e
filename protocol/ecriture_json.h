// The JSON string writer of the protocol, shared by everything that writes protocol
// lines or the roots file: the extension's request lines and the desktop application's
// responses, pushes and "racines.json". A pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace mirune {

// Appends `texte` as a JSON string. Quotation mark, backslash and every control
// character are escaped (a line feed as \n, so that the only 0x0A of a line is its end),
// the solidus too, as the application's reader expects; every other byte, UTF-8
// sequences included, is copied as it is. The caller makes sure `texte` is UTF-8.
void ecrireChaineJson(std::string& sortie, std::string_view texte);

}  // namespace mirune
