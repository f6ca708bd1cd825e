/*
 * Holds the group container for one run and puts it back as found. reserver locks the home folder
 * with flock, polling every 100 ms until a deadline, then walks down
 * .local/share/group-containers/<groupe> through folder descriptors, creating missing folders at
 * mode 0700 and recording them. It refuses when a program answers on finder.sock. For an existing
 * container it snapshots the entry names, the roots file's content and the log's length. rendre,
 * also run by the destructor, uses that snapshot to remove new entries, restore the roots file and
 * cut the log back, then removes the folders it created, innermost first, and closes the locked
 * descriptor.
 */
#include "packaging/reservation_du_conteneur.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/base/adresse_de_prise.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/fichiers.h"
#include "platform/base/systeme.h"

namespace mirune::demo {
namespace {

constexpr const char* fichierRacines = "racines.json";
constexpr const char* fichierJournal = "mirune.log";
// The limit passed to lireFichier when the roots file is read for restoring: 16 × 1024 × 1024 = 16
// 777 216 bytes.
constexpr std::size_t tailleRacinesMax = 16 * 1024 * 1024;

std::string entreGuillemets(std::string_view texte) { return "« " + std::string(texte) + " »"; }

// Exactly one path component. Empty, "." and "..", and any slash or NUL are rejected, so groupe
// can neither climb out of group-containers nor reach further down.
bool composantValide(std::string_view nom) {
  return !nom.empty() && nom != "." && nom != ".." && nom.find('/') == std::string_view::npos &&
         nom.find('\0') == std::string_view::npos;
}

// With O_NOFOLLOW, a symbolic link named nom fails to open instead of being followed. The caller
// checks valide().
Descripteur ouvrirDossierDans(int parent, const std::string& nom) {
  return Descripteur(
      ::openat(parent, nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in a folder (without "." and "..").
std::set<std::string> entreesDe(int dossier) {
  std::set<std::string> noms;
  // fdopendir takes the descriptor it is given, and closedir closes it, so a duplicate is passed
  // and the caller's descriptor stays open. The duplicate shares the read position, hence the
  // rewinddir before reading.
  const int copie = ::dup(dossier);
  if (copie < 0) return noms;
  DIR* flux = ::fdopendir(copie);
  if (flux == nullptr) {
    ::close(copie);
    return noms;
  }
  ::rewinddir(flux);
  while (const dirent* entree = ::readdir(flux)) {
    const std::string nom = entree->d_name;
    if (nom != "." && nom != "..") noms.insert(nom);
  }
  ::closedir(flux);
  return noms;
}

// Removes the entry `nom` of the folder `dossier`, and everything in it when it is a
// folder; symbolic links are removed, never followed.
bool supprimerDans(int dossier, const std::string& nom) {
  // Without AT_REMOVEDIR, a file, socket or link is removed itself, and an entry already gone
  // counts as removed. On Linux a folder gives EISDIR, which leads to the recursive branch below.
  if (::unlinkat(dossier, nom.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  const Descripteur sous = ouvrirDossierDans(dossier, nom);
  if (!sous.valide()) return false;
  bool reussi = true;
  for (const std::string& entree : entreesDe(sous.get())) {
    // reussi is evaluated second, so a failed entry does not stop the later ones from being tried.
    reussi = supprimerDans(sous.get(), entree) && reussi;
  }
  // The folder itself goes last. If any entry remained, the removal fails, and so does the result.
  return ::unlinkat(dossier, nom.c_str(), AT_REMOVEDIR) == 0 && reussi;
}

// Writes `contenu` as the file `nom` of the folder, whole: a private temporary file
// renamed over it.
bool remettreLeFichier(int dossier, const std::string& nom, const std::string& contenu) {
  // The temporary file is in the same folder, so renameat swaps it in in one step. A leftover from
  // an earlier attempt is removed first so that O_EXCL can succeed.
  const std::string provisoire = "." + nom + ".restauration";
  ::unlinkat(dossier, provisoire.c_str(), 0);
  const Descripteur fichier(::openat(dossier, provisoire.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fichier.valide()) return false;
  std::string_view reste = contenu;
  while (!reste.empty()) {
    const ssize_t ecrits = ::write(fichier.get(), reste.data(), reste.size());
    if (ecrits < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure so the loop cannot spin. The partial file is
    // removed and the original stays untouched.
    if (ecrits <= 0) {
      ::unlinkat(dossier, provisoire.c_str(), 0);
      return false;
    }
    reste.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  // fsync comes before the rename, so the name only points to content already written out.
  if (::fsync(fichier.get()) != 0 ||
      ::renameat(dossier, provisoire.c_str(), dossier, nom.c_str()) != 0) {
    ::unlinkat(dossier, provisoire.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

std::optional<pid_t> programmeALEcoute(const std::string& prise) {
  // A path longer than a socket address holds is still reached (through its folder).
  const auto adresse = AdresseDePrise::de(prise);
  // Any failure to build the address or to connect gives nullopt, meaning no program listening.
  if (!std::holds_alternative<AdresseDePrise>(adresse)) return std::nullopt;
  const Descripteur client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client.valide() || ::connect(client.get(), std::get<AdresseDePrise>(adresse).get(),
                                    std::get<AdresseDePrise>(adresse).longueur()) != 0) {
    return std::nullopt;
  }
  ucred pair{};
  socklen_t taille = sizeof(pair);
  // Connected, but the peer's credentials are unreadable: pid 0 is returned, which still counts as
  // a listener.
  if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &pair, &taille) != 0) return 0;
  return pair.pid;
}

std::variant<std::unique_ptr<ReservationDuConteneur>, std::string> ReservationDuConteneur::reserver(
    std::string_view groupe, std::chrono::milliseconds attente, std::optional<std::string> maison,
    const std::function<void()>& surAttente) {
  if (!maison) maison = dossierDeDepart();
  // Only an absolute home path is accepted, since every later step builds on it.
  if (!maison || !maison->starts_with('/')) {
    return std::string("dossier personnel inconnu : pas de conteneur de groupe");
  }
  if (!composantValide(groupe)) return "groupe invalide : " + entreGuillemets(groupe);

  std::unique_ptr<ReservationDuConteneur> reservation(new ReservationDuConteneur());
  reservation->verrou_ = Descripteur(::open(maison->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!reservation->verrou_.valide()) {
    return "dossier personnel " + entreGuillemets(*maison) + " : " + texteDeLErreur(errno);
  }
  // flock() has no time limit of its own: try again every tenth of a second.
  const auto echeance = std::chrono::steady_clock::now() + attente;
  bool enAttente = false;
  // LOCK_NB makes each attempt return at once. EWOULDBLOCK (another run holds the lock) and EINTR
  // are retried, and any other error ends the attempt. With 240 s, that is about 2400 attempts.
  while (::flock(reservation->verrou_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::string("verrou du dossier personnel : ") + texteDeLErreur(errno);
    }
    if (!enAttente && surAttente) surAttente();
    enAttente = true;
    if (std::chrono::steady_clock::now() >= echeance) {
      // Integer division truncates: 240000 ms reads "240 s", 1500 ms reads "1 s".
      return "une autre démonstration, ou un test de bout en bout, tient le conteneur de groupe "
             "depuis plus de " +
             std::to_string(attente.count() / 1000) + " s (verrou sur " + entreGuillemets(*maison) +
             ")";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Down to the container, creating what is missing; never through a symbolic link.
  const std::vector<std::string> chemin = {".local", "share", "group-containers",
                                           std::string(groupe)};
  reservation->chemin_ = *maison;
  // A duplicate lets the walk replace parent while verrou_ keeps holding the lock. dup does not
  // carry close-on-exec over, hence the fcntl.
  Descripteur parent(::dup(reservation->verrou_.get()));
  ::fcntl(parent.get(), F_SETFD, FD_CLOEXEC);
  for (std::size_t i = 0; i < chemin.size(); ++i) {
    const std::string& nom = chemin[i];
    reservation->chemin_ += "/" + nom;
    bool nouveau = false;
    if (::mkdirat(parent.get(), nom.c_str(), 0700) == 0) {
      nouveau = true;
    } else if (errno != EEXIST) {
      return entreGuillemets(reservation->chemin_) + " : " + texteDeLErreur(errno);
    }
    Descripteur dossier = ouvrirDossierDans(parent.get(), nom);
    if (!dossier.valide()) {
      return entreGuillemets(reservation->chemin_) + " n'est pas un dossier (ou est un lien)";
    }
    if (nouveau) {
      ::fchmod(dossier.get(), 0700);  // whatever the umask
      // The parent descriptor is kept with the name so rendre can remove the folder relative to
      // it. The parent of an existing folder is simply replaced below.
      reservation->crees_.emplace_back(std::move(parent), nom);
    }
    // cree_ reflects only the last component, the container itself. For example, with .local/share
    // present, group-containers and the container are both created: crees_ has two entries and
    // cree_ is true.
    if (i + 1 == chemin.size()) reservation->cree_ = nouveau;
    parent = std::move(dossier);
  }
  reservation->conteneur_ = std::move(parent);

  const std::string prise = reservation->chemin_ + "/finder.sock";
  if (const auto pid = programmeALEcoute(prise)) {
    // Its application's container: left exactly as it is.
    reservation->rendu_ = true;
    return "une application écoute déjà sur " + entreGuillemets(prise) + " (processus " +
           std::to_string(*pid) + ") : quittez-la d'abord (kill " + std::to_string(*pid) + ")";
  }
  if (!reservation->cree_) {
    const int dossier = reservation->conteneur_.get();
    reservation->entrees_ = entreesDe(dossier);
    const Descripteur racines(
        ::openat(dossier, fichierRacines, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat etat {};
    if (racines.valide() && ::fstat(racines.get(), &etat) == 0 && S_ISREG(etat.st_mode)) {
      const auto octets =
          lireFichier(reservation->chemin_ + "/" + fichierRacines, tailleRacinesMax);
      if (octets) reservation->racines_.emplace(octets->begin(), octets->end());
    }
    if (::fstatat(dossier, fichierJournal, &etat, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(etat.st_mode)) {
      reservation->longueurDuJournal_ = etat.st_size;
    }
  }
  return reservation;
}

ReservationDuConteneur::~ReservationDuConteneur() { rendre(); }

std::vector<std::string> ReservationDuConteneur::rendre() {
  std::vector<std::string> problemes;
  // A second call does nothing and reports nothing.
  if (rendu_) return problemes;
  rendu_ = true;
  const auto probleme = [&](const std::string& quoi) {
    problemes.push_back(quoi + " : " + texteDeLErreur(errno));
  };

  if (conteneur_.valide()) {
    const int dossier = conteneur_.get();
    for (const std::string& nom : entreesDe(dossier)) {
      // Entries from the snapshot are kept, except the roots file. That file is skipped when its
      // content was saved, since it is rewritten below, and removed otherwise.
      if (entrees_.contains(nom) && nom != fichierRacines) continue;
      if (nom == fichierRacines && racines_) continue;
      if (!supprimerDans(dossier, nom)) probleme("suppression de " + entreGuillemets(nom));
    }
    if (racines_ && !remettreLeFichier(dossier, fichierRacines, *racines_)) {
      probleme(std::string("remise en état de ") + entreGuillemets(fichierRacines));
    }
    if (longueurDuJournal_) {
      const Descripteur journal(
          ::openat(dossier, fichierJournal, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat etat {};
      // Only a log that grew is cut back. For example, 1000 bytes at the start and 1500 now gives
      // 1000. A shorter log is left as it is.
      if (journal.valide() && ::fstat(journal.get(), &etat) == 0 && S_ISREG(etat.st_mode) &&
          etat.st_size > *longueurDuJournal_ &&
          ::ftruncate(journal.get(), *longueurDuJournal_) != 0) {
        probleme(std::string("remise en état de ") + entreGuillemets(fichierJournal));
      }
    }
    conteneur_.fermer();
  }
  // The folders this run created, innermost first, when nothing else came into them.
  for (auto crees = crees_.rbegin(); crees != crees_.rend(); ++crees) {
    const auto& [parent, nom] = *crees;
    // Only the innermost created folder can be the container, and only when cree_; it goes with
    // everything in it. Folders on the way are left when something else put entries in them
    // (ENOTEMPTY or EEXIST).
    const bool conteneur = crees == crees_.rbegin() && cree_;
    if (conteneur) {
      if (!supprimerDans(parent.get(), nom)) probleme("suppression du conteneur");
    } else if (::unlinkat(parent.get(), nom.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
               errno != EEXIST) {
      probleme("suppression de " + entreGuillemets(nom));
    }
  }
  crees_.clear();
  // Released last, so another run cannot take the container while this one is still cleaning up.
  verrou_.fermer();  // releases the lock
  return problemes;
}

}  // namespace mirune::demo
