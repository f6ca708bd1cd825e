// The context menu: which items it offers for where the user clicked, and the gestures
// they entrust to the link, launching the application first when it is out of reach.
#include <string>
#include <utility>
#include <vector>

#include "extension/coeur.h"
#include "extension/ouverture.h"
#include "platform/base/bundle.h"
#include "platform/hote/espace_de_travail.h"
#include "protocol/demande.h"
#include "protocol/protocole.h"

namespace mirune {

std::shared_ptr<NSMenu> FinderSync::Coeur::menu(FIMenuKind kind) {
  // A refused identity leaves the extension inert: as start-up said, no item at all.
  if (!configuration) return nullptr;
  // While the application is out of reach its pushes cannot keep the roots current:
  // read them again from its file. Once a checked application is connected, even before
  // its first line, its own roots are on their way: the file may be older. No badge is
  // asked for here.
  if ((!lien || !lien->joint()) && conteneur) {
    const auto racines =
        Racines::lireFichier(*conteneur + "/" + std::string(Protocole::fichierRacines));
    changerLesRacines(racines);
  }
  const auto controleur = FIFinderSyncController::defaultController();
  const Racines racines = suivi.lesRacines();
  std::vector<Article> offerts;
  switch (kind) {
    case FIMenuKind::contextualMenuForItems:
      offerts =
          articles(controleur->selectedItemURLs().value_or(std::vector<std::string>{}), racines);
      break;
    case FIMenuKind::contextualMenuForContainer:
    case FIMenuKind::contextualMenuForSidebar:
      offerts = articles(controleur->targetedURL(), racines);
      break;
    default:
      return nullptr;
  }
  if (offerts.empty()) return nullptr;
  return menuDe(offerts, weak_from_this());
}

void FinderSync::Coeur::executer(std::string_view selecteur, const NSMenuItem&) {
  if (const auto article = articleDuSelecteur(selecteur)) geste(*article);
}

std::vector<std::string> FinderSync::Coeur::vises() {
  const auto controleur = FIFinderSyncController::defaultController();
  auto selection = controleur->selectedItemURLs().value_or(std::vector<std::string>{});
  if (!selection.empty()) return selection;
  if (auto cible = controleur->targetedURL()) return {std::move(*cible)};
  return {};
}

void FinderSync::Coeur::geste(Article article) {
  auto chemins = vises();
  // An item whose path cannot be written would make the whole request unwritable: the
  // gesture goes with the others, and without any when none is left.
  if (std::erase_if(chemins, [](const std::string& c) { return !Demande::cheminEcrivable(c); }) >
      0) {
    signalerUnCheminInenvoyable();
    if (chemins.empty()) return;
  }
  if (chemins.size() > static_cast<std::size_t>(Protocole::cheminsMax)) {
    chemins.resize(static_cast<std::size_t>(Protocole::cheminsMax));
  }
  if (!lien) {  // no container, no link: the gesture cannot be kept
    ouvrirLApplication();
    return;
  }
  // A checked application already connected, even silent so far, is not launched again: the
  // gesture waits for its first line.
  if (!lien->joint()) ouvrirLApplication();
  lien->confier(demandeDe(article, std::move(chemins)), dureeDUnGeste);
}

void FinderSync::Coeur::signalerUnCheminInenvoyable() {
  if (cheminInenvoyableSignale.exchange(true)) return;
  journal.ecrire(Niveau::erreur,
                 "chemin d'élément impossible à envoyer à l'application (nom qui n'est pas de "
                 "l'UTF-8, ou plus de 4096 octets) : l'élément reste sans pastille et hors des "
                 "gestes");
}

void FinderSync::Coeur::ouvrirLApplication() {
  mirune::ouvrirLApplication(configuration, Bundle::principal()->chemin(), journal,
                             weak_from_this(), *EspaceDeTravail::partage());
}

}  // namespace mirune
