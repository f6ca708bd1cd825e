/*
 * Finds the extension bundle in the places the application may be installed and starts it through
 * ExtensionLancee. lanceurDuBundle searches again at each start, and when nothing is found it
 * names every place it looked. It passes only readable effects to the Ecouteur. Each started
 * process is wrapped in an ExtensionDuBundle, whose thread waits for the process to end and
 * reports it once through surFin. Destroying the wrapper wakes and joins that thread before ending
 * the process, so an end the module causes itself is never reported.
 */
#include "hosts/commun/extension_du_bundle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

#include "hosts/terminal/extension_lancee.h"
#include "platform/base/descripteur.h"
#include "platform/base/fil.h"
#include "platform/base/systeme.h"

namespace mirune::hote {
namespace {

// This is appended to each application folder to locate the bundle.
constexpr const char* cheminDeLExtension = "/Contents/PlugIns/MiruneFinder.appex";

bool estUnDossier(const std::string& chemin) {
  struct stat etat {};
  return ::stat(chemin.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode);
}

// An ExtensionLancee, with a thread that waits for its end to report it.
class ExtensionDuBundle final : public ExtensionDemarree {
 public:
  // guetteur_ is declared and so built last, because its thread reads extension_ and arret_ at
  // once.
  ExtensionDuBundle(std::unique_ptr<hote::ExtensionLancee> extension,
                    std::function<void(const std::string&)> surFin)
      : extension_(std::move(extension)),
        arret_(::eventfd(0, EFD_CLOEXEC)),
        guetteur_([this, surFin = std::move(surFin)] { guetter(surFin); }) {}

  // The thread is signalled and joined before terminer, so surFin cannot report this end or touch
  // a destroyed member.
  ~ExtensionDuBundle() override {
    const std::uint64_t un = 1;
    [[maybe_unused]] const ssize_t ecrit = ::write(arret_.get(), &un, sizeof un);
    guetteur_.join();
    extension_->terminer();
  }

  bool appeler(const AppelDeLHote& appel) override { return extension_->appeler(appel); }

 private:
  void guetter(const std::function<void(const std::string&)>& surFin) {
    nommerLeFilCourant("cloud.mirune.finder.hote.fin");
    // The poll waits on two descriptors with no timeout: the process's end descriptor and the stop
    // eventfd.
    pollfd attente[2] = {{extension_->descripteurDeFin(), POLLIN, 0}, {arret_.get(), POLLIN, 0}};
    for (;;) {
      // An interrupted poll is retried; any other error leaves the thread without reporting an
      // end.
      if (::poll(attente, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop event is checked first, so when both descriptors are ready nothing is reported.
      if (attente[1].revents != 0) return;  // the module ends it
      if (attente[0].revents != 0) break;
    }
    // When no end status is available, "fin inconnue" is reported instead.
    const auto fin = extension_->fin();
    surFin(fin ? fin->description() : "fin inconnue");
  }

  const std::unique_ptr<hote::ExtensionLancee> extension_;
  const Descripteur arret_;
  std::thread guetteur_;
};

}  // namespace

std::vector<std::string> emplacementsDeLApplication() {
  // A set, non-empty variable is the only place looked at; an empty value counts as unset.
  if (const char* choisie = std::getenv(variableDeLApplication); choisie && *choisie) {
    return {choisie};
  }
  std::vector<std::string> emplacements;
  // The per-user place is included only when a home folder is known.
  if (const auto maison = dossierDeDepart()) {
    emplacements.push_back(*maison + "/.local/share/mirune/Mirune.app");
  }
  emplacements.emplace_back(applicationPourTous);
  return emplacements;
}

// The first place whose bundle path exists as a directory wins.
std::optional<std::string> extensionInstallee() {
  for (const std::string& application : emplacementsDeLApplication()) {
    const std::string extension = application + cheminDeLExtension;
    if (estUnDossier(extension)) return extension;
  }
  return std::nullopt;
}

Lanceur lanceurDuBundle() {
  return [](Ecouteur ecouteur) -> std::variant<std::unique_ptr<ExtensionDemarree>, std::string> {
    const auto bundle = extensionInstallee();
    if (!bundle) {
      std::string lieux;
      for (const std::string& lieu : emplacementsDeLApplication()) {
        // With two places, the message reads "« a », « b »".
        lieux += (lieux.empty() ? "« " : ", « ") + lieu + " »";
      }
      return "aucune application installée en " + lieux;
    }
    // Only surEffet is moved into the reader's callback; surFin stays in the Ecouteur for the
    // wrapper.
    auto surEffet = std::move(ecouteur.surEffet);
    auto lancee = hote::ExtensionLancee::lancer(
        *bundle,
        [surEffet](const std::string&, const std::variant<EffetDeLExtension, LigneIllisible>& lu) {
          // Unreadable lines are dropped, and the first argument is ignored.
          if (const auto* effet = std::get_if<EffetDeLExtension>(&lu)) surEffet(*effet);
        });
    if (auto* raison = std::get_if<std::string>(&lancee)) return std::move(*raison);
    return std::unique_ptr<ExtensionDemarree>(
        new ExtensionDuBundle(std::move(std::get<std::unique_ptr<hote::ExtensionLancee>>(lancee)),
                              std::move(ecouteur.surFin)));
  };
}

}  // namespace mirune::hote
