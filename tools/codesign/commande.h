// The signing command, mirune-codesign: signs a bundle (ad hoc, or with a certificate,
// its key and the intermediates to carry) and verifies a bundle against a requirement
// text with the very code the extension uses to check its peer.
//
//   mirune-codesign sign [--identifier ID] [--executable NAME]
//                        [--cert LEAF.pem --key KEY.pem [--chain INTERMEDIATES.pem]] BUNDLE
//   mirune-codesign verify --requirement TEXT [--trusted-roots ROOTS.pem] BUNDLE
//
// The identifier and the executable default to CFBundleIdentifier and CFBundleExecutable
// of the bundle's Info.plist. verify trusts the roots compiled into the program unless
// --trusted-roots names others (for a test authority); the extension itself has no such
// option.
//
// Exit status: 0 done (signed; valid and satisfying the requirement), 1 not valid or not
// signed, 2 a usage error. One thread; nothing shared.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mirune::codesign {

inline constexpr int reussite = 0;
inline constexpr int echec = 1;
inline constexpr int usage = 2;

// Runs the command whose arguments (without the program's name) are given; messages go
// to `sortie` (results) and `erreurs` (failures and usage).
int executer(const std::vector<std::string>& arguments, std::ostream& sortie,
             std::ostream& erreurs);

}  // namespace mirune::codesign
