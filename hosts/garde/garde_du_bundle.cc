/*
 * Watches a bundle on disk and reports when its fingerprint changes. surveiller opens an inotify
 * descriptor and an eventfd, records the first fingerprint, places the watches and starts the
 * thread that runs veiller. veiller polls both descriptors. Each inotify wake-up drains the
 * events, places the watches again and pushes back a deadline. Once the deadline passes with no
 * new event, it computes the fingerprint again and calls the callback only if it differs. The
 * destructor writes the eventfd so that poll returns, then joins the thread.
 */
#include "hosts/garde/garde_du_bundle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/erreur_systeme.h"
#include "platform/base/fil.h"

namespace mirune::hote {
namespace {

// The two SELF events fire when a watched folder is itself removed or renamed.
constexpr std::uint32_t evenements = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                     IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// lstat describes a symbolic link itself, not its target. Example: device 8, inode 42, size 10 and
// change time 5 s 7 ns give "8:42:10:5.7".
std::optional<std::string> identite(const std::string& chemin) {
  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0) return std::nullopt;
  return std::to_string(etat.st_dev) + ":" + std::to_string(etat.st_ino) + ":" +
         std::to_string(etat.st_size) + ":" + std::to_string(etat.st_ctim.tv_sec) + "." +
         std::to_string(etat.st_ctim.tv_nsec);
}

// The regular files of a folder, sorted; none when it cannot be read.
std::vector<std::string> fichiersDe(const std::string& dossier) {
  std::vector<std::string> noms;
  std::error_code erreur;
  // An error ends the loop quietly, so a missing folder gives no names.
  for (std::filesystem::directory_iterator it(dossier, erreur), fin; !erreur && it != fin;
       it.increment(erreur)) {
    if (it->is_regular_file(erreur)) noms.push_back(it->path().filename().string());
  }
  // Sorting keeps the text independent of the order in which the folder is read.
  std::sort(noms.begin(), noms.end());
  return noms;
}

}  // namespace

std::string GardeDuBundle::empreinte(const std::string& bundle) {
  const std::string contenu = bundle + "/Contents";
  const std::optional<std::string> plist = identite(contenu + "/Info.plist");
  const std::vector<std::string> programmes = fichiersDe(contenu + "/MacOS");
  if (!plist || programmes.empty()) return "";
  std::string texte = "Info.plist=" + *plist;
  for (const char* dossier : {"MacOS", "_CodeSignature"}) {
    for (const std::string& nom : fichiersDe(contenu + "/" + dossier)) {
      // A file gone between the listing and its lstat reads "?", so the fingerprint still differs.
      texte += std::string(";") + dossier + "/" + nom + "=" +
               identite(contenu + "/" + dossier + "/" + nom).value_or("?");
    }
  }
  return texte;
}

std::variant<std::unique_ptr<GardeDuBundle>, std::string> GardeDuBundle::surveiller(
    const std::string& bundle, Rappel rappel, std::chrono::milliseconds calme) {
  // Non-blocking, so the loop that drains the events stops once nothing is left.
  Descripteur inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.valide()) return "inotify : " + texteDeLErreur(errno);
  Descripteur arret(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!arret.valide()) return "eventfd : " + texteDeLErreur(errno);
  std::unique_ptr<GardeDuBundle> garde(
      new GardeDuBundle(bundle, std::move(rappel), calme, std::move(inotify), std::move(arret)));
  // Taken before the thread starts; from then on only the thread touches empreinte_.
  garde->empreinte_ = empreinte(bundle);
  garde->poserLesVeilles();
  garde->fil_ = std::thread([g = garde.get()] { g->veiller(); });
  return garde;
}

GardeDuBundle::GardeDuBundle(std::string bundle, Rappel rappel, std::chrono::milliseconds calme,
                             Descripteur inotify, Descripteur arret)
    : bundle_(std::move(bundle)),
      rappel_(std::move(rappel)),
      calme_(calme),
      inotify_(std::move(inotify)),
      arret_(std::move(arret)) {}

GardeDuBundle::~GardeDuBundle() {
  const std::uint64_t un = 1;
  // Any value written wakes the poll; the write is retried when a signal interrupts it.
  while (::write(arret_.get(), &un, sizeof un) < 0 && errno == EINTR) {
  }
  if (fil_.joinable()) fil_.join();
}

// Watches the bundle's folders that exist now, and the nearest folder above it that exists
// (a removal takes the folders around the bundle with it). A folder made later (the
// bundle installed again) is watched from the change that made it, seen in the folder
// above it; the watch of a folder removed ends by itself.
void GardeDuBundle::poserLesVeilles() {
  const std::filesystem::path bundle(bundle_);
  for (const std::filesystem::path& dossier :
       {bundle, bundle / "Contents", bundle / "Contents/MacOS",
        bundle / "Contents/_CodeSignature"}) {
    ::inotify_add_watch(inotify_.get(), dossier.c_str(), evenements | IN_ONLYDIR);
  }
  // Climbs until one watch takes, or until the root, whose parent is itself.
  for (std::filesystem::path dossier = bundle.parent_path();; dossier = dossier.parent_path()) {
    if (::inotify_add_watch(inotify_.get(), dossier.c_str(), evenements | IN_ONLYDIR) >= 0 ||
        dossier == dossier.parent_path()) {
      break;
    }
  }
}

void GardeDuBundle::veiller() {
  nommerLeFilCourant("cloud.mirune.hote.garde");
  using Horloge = std::chrono::steady_clock;
  std::optional<Horloge::time_point> echeance;  // when a change seen is quiet enough
  for (;;) {
    // -1 makes poll wait with no timeout while no change is pending.
    int attente = -1;
    if (echeance) {
      const auto reste =
          std::chrono::ceil<std::chrono::milliseconds>(*echeance - Horloge::now()).count();
      // A deadline already past gives 0, so poll returns at once.
      attente = static_cast<int>(std::max<decltype(reste)>(reste, 0));
    }
    std::array<pollfd, 2> attendus{{{inotify_.get(), POLLIN, 0}, {arret_.get(), POLLIN, 0}}};
    const int pret = ::poll(attendus.data(), attendus.size(), attente);
    if (pret < 0 && errno != EINTR) return;
    if (attendus[1].revents != 0) return;
    if (attendus[0].revents != 0) {
      alignas(inotify_event) std::array<char, 16384> tampon;
      // Only the fact that something changed matters, so the events are never parsed.
      while (::read(inotify_.get(), tampon.data(), tampon.size()) > 0) {
      }
      // Folders made or replaced since: watched from now on.
      poserLesVeilles();
      // Each event moves the deadline back: with calme_ at 50 ms, events at 0 and 30 ms give a
      // check no earlier than 80 ms.
      echeance = Horloge::now() + calme_;
      continue;
    }
    // An interrupted poll can return before the deadline; it waits again.
    if (!echeance || Horloge::now() < *echeance) continue;
    echeance.reset();
    std::string maintenant = empreinte(bundle_);
    if (maintenant == empreinte_) continue;
    const bool disparu = maintenant.empty();
    empreinte_ = std::move(maintenant);
    rappel_(disparu ? ChangementDuBundle::disparu : ChangementDuBundle::remplace);
  }
}

}  // namespace mirune::hote
