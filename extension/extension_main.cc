// The extension's executable. The principal class is registered under its runtime name
// here, in the program's own translation unit, so that the linker cannot drop the
// registration as it would drop an unreferenced object of a static library; main then
// hands over to the host's side at once.
#include "platform/hote/extension_main.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "extension/finder_sync.h"
#include "mirune/version.h"

namespace {
[[maybe_unused]] const bool finderSyncEnregistree = mirune::enregistrerClassePrincipale(
    "FinderSync", []() -> std::unique_ptr<mirune::FIFinderSync> {
      return std::make_unique<mirune::FinderSync>();
    });
}  // namespace

namespace {

constexpr const char* aide =
    "usage : MiruneFinder [--help | --version]\n"
    "\n"
    "L'extension du Finder de Mirune : la pastille de l'état de synchronisation sur chaque\n"
    "élément des dossiers synchronisés, et les articles « Copier le lien de partage » et\n"
    "« Envoyer avec Mirune… » du menu contextuel ; tout passe par l'application Mirune, sur\n"
    "« finder.sock » dans le conteneur du groupe d'applications. Ce programme ne se lance\n"
    "pas à la main : un hôte (le gestionnaire de fichiers, ou finder-terminal) le démarre\n"
    "avec le canal de l'hôte (variable MIRUNE_CANAL_HOTE, docs/hote.md) et le garde tant\n"
    "qu'il l'affiche.\n"
    "\n"
    "Ses phrases vont au journal du système :\n"
    "  journalctl SUBSYSTEM=cloud.mirune.bureau.finder\n"
    "\n"
    "Code de sortie : 0 quand l'hôte a fermé le canal ; 1 quand la classe principale ne\n"
    "peut être créée ; 2 sans hôte (lancé à la main).\n";

}  // namespace

int main(int argc, char** argv) {
  // Asked by a person, before anything of the host's side.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(aide, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::puts("MiruneFinder " MIRUNE_VERSION);
    return 0;
  }
  return mirune::NSExtensionMain(argc, argv);
}
