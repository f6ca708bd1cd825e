/*
 * Finds the application bundle that contains the extension, checks it, and asks the workspace to
 * open it. The path helpers strip trailing slashes and walk up three components from the
 * extension's bundle. The candidate must end in "app", open as a bundle, and carry exactly the
 * configured identifier. The result is returned before the workspace answers. The completion
 * lambda logs the outcome later, but only while the weak token can still be locked.
 */
#include "extension/ouverture.h"

#include <utility>

#include "platform/base/bundle.h"
#include "platform/hote/espace_de_travail_linux.h"

namespace mirune {
namespace {

// Keeps a lone "/" so that the root is never reduced to "": "a//" gives "a", "/" stays "/", ""
// stays "".
std::string_view sansBarresFinales(std::string_view chemin) {
  while (chemin.size() > 1 && chemin.back() == '/') chemin.remove_suffix(1);
  return chemin;
}

}  // namespace

std::string sansDernierComposant(std::string_view chemin) {
  chemin = sansBarresFinales(chemin);
  const std::size_t barre = chemin.rfind('/');
  if (barre == std::string_view::npos) return "";
  if (barre == 0) return "/";
  // The second strip collapses doubled slashes: "/A.app/Contents/PlugIns//B.appex" cuts to
  // "/A.app/Contents/PlugIns/", which becomes "/A.app/Contents/PlugIns".
  return std::string(sansBarresFinales(chemin.substr(0, barre)));
}

std::string_view extensionDuChemin(std::string_view chemin) {
  chemin = sansBarresFinales(chemin);
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the last
  // component; "/" gives "" here.
  const std::string_view dernier = chemin.substr(chemin.rfind('/') + 1);
  const std::size_t point = dernier.rfind('.');
  if (point == std::string_view::npos) return {};
  // A trailing full stop, as in "Mirune.", yields an empty view.
  return dernier.substr(point + 1);
}

// Fixed at build time by the macro.
std::string_view applicationInstallee() { return MIRUNE_APPLICATION_INSTALLEE; }

std::string serviceDeLApplicationA(std::string_view application, std::string_view installee) {
  // Plain byte comparison: "/usr/lib/mirune/Mirune.app/" does not match the same path without the
  // slash.
  return application == installee ? std::string(serviceDeLApplication) : std::string();
}

std::string applicationAutourDe(std::string_view bundleDeLExtension) {
  std::string chemin(bundleDeLExtension);
  // "/Applications/A.app/Contents/PlugIns/B.appex" goes to ".../PlugIns", then ".../Contents",
  // then "/Applications/A.app". "" stays "" and "/" stays "/".
  for (int i = 0; i < 3; ++i) chemin = sansDernierComposant(chemin);
  return chemin;
}

std::optional<std::string> phraseDeLaVoie(VoieDOuverture voie, std::string_view service) {
  switch (voie) {
    case VoieDOuverture::executable:
      return std::nullopt;
    case VoieDOuverture::service:
      return phrase(phraseOuverteParSystemd, service);
    case VoieDOuverture::executableApresEchec:
      return phrase(phraseUniteEnEchec, service);
    case VoieDOuverture::executableApresSilence:
      // The service wait, in whole seconds, as a long to match the %ld in the sentence.
      return phrase(phraseSystemdMuet,
                    static_cast<long>(EspaceDeTravailLinux::attenteDuService.count()));
  }
  // Reached only for a value outside the four enumerators.
  return std::nullopt;
}

Ouverture ouvrirLApplication(const std::optional<Configuration>& configuration,
                             std::string_view bundleDeLExtension, const Journaliseur& journal,
                             std::weak_ptr<const void> vivant, EspaceDeTravail& espace) {
  // Without an accepted identity, nothing is logged and the workspace is not touched.
  if (!configuration) return Ouverture::aucune;

  const std::string application = applicationAutourDe(bundleDeLExtension);
  // The extension check is case-sensitive, so "Mirune.App" or "Mirune.app.bak" never gets as far
  // as opening a bundle.
  const std::shared_ptr<const Bundle> bundle =
      extensionDuChemin(application) == "app" ? Bundle::ouvrir(application) : nullptr;
  if (!bundle || bundle->identifiant() != configuration->application) {
    journal.ecrire(Niveau::erreur, std::string(phraseApplicationIntrouvable));
    return Ouverture::introuvable;
  }

  NSWorkspaceOpenConfiguration reglages;
  reglages.activates = true;
  reglages.addsToRecentItems = false;
  // Empty unless the bundle is exactly the installed one, so any other copy is started directly.
  reglages.serviceUtilisateur = serviceDeLApplicationA(application, applicationInstallee());
  // The completion carries its own copy of the log channel: it may run after the owner
  // has gone, and then only looks at the token.
  const std::string service = reglages.serviceUtilisateur;
  espace.openApplication(
      application, reglages,
      [journal, service, vivant = std::move(vivant)](IssueDOuverture issue, VoieDOuverture voie) {
        // An expired token silences every outcome, the failure included.
        const std::shared_ptr<const void> present = vivant.lock();
        if (!present) return;
        // A true issue means the opening failed; the tests pass an error value for failure and
        // nothing for success.
        if (issue) {
          journal.ecrire(Niveau::erreur, std::string(phraseApplicationNeSOuvrePas));
        } else if (auto dite = phraseDeLaVoie(voie, service)) {
          journal.ecrire(Niveau::defaut, std::move(*dite));
        }
      });
  // Returned at once: the completion, and any log line it writes, come later.
  return Ouverture::demandee;
}

}  // namespace mirune
