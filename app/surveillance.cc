#include "app/surveillance.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/base/fil.h"

namespace mirune {
namespace {

constexpr std::uint32_t kMasque = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

// A folder above a missing root: only what appears in it, and its own end.
constexpr std::uint32_t kMasqueDuGuet = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;

bool estUnVraiDossier(const std::string& chemin) {
  struct stat etat {};
  return ::lstat(chemin.c_str(), &etat) == 0 && S_ISDIR(etat.st_mode);
}

std::string parentDe(const std::string& chemin) {
  const std::size_t barre = chemin.rfind('/');
  return barre == 0 || barre == std::string::npos ? std::string("/") : chemin.substr(0, barre);
}

bool estUnVraiDossier(int dossier, const char* nom) {
  struct stat etat {};
  return ::fstatat(dossier, nom, &etat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(etat.st_mode);
}

}  // namespace

std::variant<std::unique_ptr<Surveillance>, int> Surveillance::demarrer(EtatsDesFichiers& etats) {
  Descripteur inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valide()) return errno;
  Descripteur reveil(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!reveil.valide()) return errno;
  std::unique_ptr<Surveillance> surveillance(
      new Surveillance(etats, std::move(inotify), std::move(reveil)));
  surveillance->surveillerLesRacines(false);
  surveillance->fil_ = std::thread([s = surveillance.get()] { s->boucle(); });
  return surveillance;
}

Surveillance::Surveillance(EtatsDesFichiers& etats, Descripteur inotify, Descripteur reveil)
    : etats_(etats), inotify_(std::move(inotify)), reveil_(std::move(reveil)) {}

Surveillance::~Surveillance() {
  const std::uint64_t un = 1;
  if (::write(reveil_.get(), &un, sizeof(un)) < 0) {
    // An eventfd write fails only when its counter is full: the thread is woken anyway.
  }
  if (fil_.joinable()) fil_.join();
}

void Surveillance::ajouterArbre(const std::string& depart, bool signaler) {
  std::vector<std::string> pile{depart};
  while (!pile.empty()) {
    const std::string dossier = std::move(pile.back());
    pile.pop_back();
    // Watched before it is listed, so that nothing made meanwhile goes unseen.
    const int wd = ::inotify_add_watch(inotify_.get(), dossier.c_str(), kMasque);
    if (wd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) ++nonSurveilles_;
      continue;
    }
    dossiers_[wd] = dossier;

    const int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* flux = ::fdopendir(fd);
    if (flux == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* entree = ::readdir(flux)) {
      const std::string_view nom = entree->d_name;
      if (nom == "." || nom == "..") continue;
      std::string chemin = dossier + "/" + std::string(nom);
      const bool sousDossier = entree->d_type == DT_DIR || (entree->d_type == DT_UNKNOWN &&
                                                            estUnVraiDossier(fd, entree->d_name));
      if (signaler) etats_.ecriture(chemin);
      if (sousDossier) pile.push_back(std::move(chemin));
    }
    ::closedir(flux);
  }
}

void Surveillance::surveillerLesRacines(bool signaler) {
  // Watches a root that is a folder now; true when its own watch is in place. Back after
  // an absence, the root and all it holds are new to the model.
  const auto revenue = [&](const std::string& racine) {
    ajouterArbre(racine, signaler);
    const bool surveillee =
        std::any_of(dossiers_.begin(), dossiers_.end(),
                    [&](const auto& entree) { return entree.second == racine; });
    if (surveillee && signaler) etats_.ecriture(racine);
    return surveillee;
  };
  std::unordered_map<std::string, int> surveilles;
  for (const auto& [wd, dossier] : dossiers_) surveilles.emplace(dossier, wd);
  std::unordered_map<std::string, int> guetsVoulus;
  for (const std::string& racine : etats_.racines().chemins()) {
    if (estUnVraiDossier(racine) && (surveilles.contains(racine) || revenue(racine))) continue;
    // Missing (or gone again meanwhile): wait for it from the nearest folder above. A
    // folder on the way made while the watch was being placed is not to be missed: the
    // walk starts again until the folder below the watched one is still missing after it.
    for (int essais = 0; essais < 16 && !estUnVraiDossier(racine); ++essais) {
      std::string dessous = racine;
      std::string dessus = parentDe(racine);
      int wd = -1;
      while ((wd = ::inotify_add_watch(inotify_.get(), dessus.c_str(), kMasqueDuGuet)) < 0 &&
             dessus != "/") {
        dessous = dessus;
        dessus = parentDe(dessus);
      }
      if (wd < 0) break;
      guetsVoulus.emplace(dessus, wd);
      guets_[wd] = dessus;
      if (!estUnVraiDossier(dessous)) break;
    }
    if (estUnVraiDossier(racine)) revenue(racine);
  }
  // Folders no missing root waits on any more; a folder also watched for itself keeps its
  // watch (removing it would remove both).
  for (auto guet = guets_.begin(); guet != guets_.end();) {
    if (guetsVoulus.contains(guet->second)) {
      ++guet;
      continue;
    }
    if (!dossiers_.contains(guet->first)) ::inotify_rm_watch(inotify_.get(), guet->first);
    guet = guets_.erase(guet);
  }
}

void Surveillance::retirerArbre(const std::string& chemin) {
  const std::string prefixe = chemin + "/";
  for (const auto& [wd, dossier] : dossiers_) {
    // The map entry goes when the kernel confirms with IN_IGNORED.
    if (dossier == chemin || dossier.starts_with(prefixe)) ::inotify_rm_watch(inotify_.get(), wd);
  }
}

void Surveillance::boucle() {
  nommerLeFilCourant("cloud.mirune.bureau.surveillance");
  alignas(inotify_event) char tampon[64 * 1024];
  for (;;) {
    pollfd attentes[2] = {{inotify_.get(), POLLIN, 0}, {reveil_.get(), POLLIN, 0}};
    if (::poll(attentes, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (attentes[1].revents != 0) return;
    const ssize_t lus = ::read(inotify_.get(), tampon, sizeof(tampon));
    if (lus <= 0) {
      if (lus < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return;
    }
    for (std::size_t position = 0;
         position + sizeof(inotify_event) <= static_cast<std::size_t>(lus);) {
      inotify_event evenement;
      std::memcpy(&evenement, tampon + position, sizeof(evenement));
      const char* nom = tampon + position + sizeof(inotify_event);
      const std::string_view vue = evenement.len > 0
                                       ? std::string_view(nom, ::strnlen(nom, evenement.len))
                                       : std::string_view();
      traiter(evenement.wd, evenement.mask, vue);
      position += sizeof(inotify_event) + evenement.len;
    }
  }
}

void Surveillance::traiter(int wd, std::uint32_t masque, std::string_view nom) {
  if (masque & IN_Q_OVERFLOW) {
    // Events were lost, new folders and roots gone or back perhaps among them: look again.
    for (const std::string& racine : etats_.racines().chemins()) ajouterArbre(racine, false);
    surveillerLesRacines(true);
    etats_.changement();
    return;
  }
  if (const auto guet = guets_.find(wd); guet != guets_.end()) {
    // Something appeared above a missing root (or that folder went): look again.
    if (masque & IN_IGNORED) guets_.erase(guet);
    surveillerLesRacines(true);
  }
  const auto trouve = dossiers_.find(wd);
  if (trouve == dossiers_.end()) return;
  if (masque & IN_IGNORED) {
    const std::vector<std::string>& racines = etats_.racines().chemins();
    const bool racine = std::find(racines.begin(), racines.end(), trouve->second) != racines.end();
    dossiers_.erase(trouve);
    // A root removed or moved away: wait for it to come back.
    if (racine) surveillerLesRacines(true);
    return;
  }
  if (nom.empty()) {  // the watched folder itself was removed or moved
    // A folder moved away is watched no more (a folder moved within the roots was
    // watched again under its new name when it arrived there).
    if (masque & IN_MOVE_SELF) retirerArbre(std::string(trouve->second));
    if (masque & (IN_DELETE_SELF | IN_MOVE_SELF)) etats_.changement();
    return;
  }
  const std::string chemin = trouve->second + "/" + std::string(nom);
  const bool dossier = (masque & IN_ISDIR) != 0;
  if (masque & (IN_CREATE | IN_MOVED_TO)) {
    if (dossier) ajouterArbre(chemin, true);
    etats_.ecriture(chemin);
  } else if (masque & (IN_MODIFY | IN_CLOSE_WRITE)) {
    etats_.ecriture(chemin);
  } else if (masque & (IN_MOVED_FROM | IN_DELETE)) {
    if (dossier && (masque & IN_MOVED_FROM)) retirerArbre(chemin);
    etats_.disparition(chemin);
  }
}

}  // namespace mirune
