// The extension's executable. The principal class is registered under its runtime name
// here, in the program's own translation unit, so that the linker cannot drop the
// registration as it would drop an unreferenced object of a static library; main then
// hands over to the host's side at once.
#include "platform/hote/extension_main.h"

#include <memory>

#include "extension/finder_sync.h"

namespace {
[[maybe_unused]] const bool finderSyncEnregistree = mirune::enregistrerClassePrincipale(
    "FinderSync", []() -> std::unique_ptr<mirune::FIFinderSync> {
      return std::make_unique<mirune::FinderSync>();
    });
}  // namespace

int main(int argc, char** argv) { return mirune::NSExtensionMain(argc, argv); }
