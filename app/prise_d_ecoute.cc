#include "app/prise_d_ecoute.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/adresse_de_prise.h"
#include "platform/base/erreur_systeme.h"
#include "protocol/protocole.h"

namespace mirune {
namespace {

ErreurDEcoute erreur(ErreurDEcoute::Cas cas, const std::string& chemin, int numero = 0) {
  return ErreurDEcoute{cas, numero, chemin};
}

enum class Occupant { personne, abandonnee, vivante, autreChose };

// What holds the socket's path now: nothing, a socket nobody listens on any more, a
// socket someone answers on, or something that is not a socket. Only looked at: a
// symbolic link is not followed.
std::variant<Occupant, int> occupant(const std::string& chemin, const AdresseDePrise& cible) {
  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0) {
    if (errno == ENOENT) return Occupant::personne;
    return errno;
  }
  if (!S_ISSOCK(etat.st_mode)) return Occupant::autreChose;
  // Knock without waiting: a full backlog (EAGAIN) still means someone listens.
  Descripteur sonde(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sonde.valide()) return errno;
  if (::connect(sonde.get(), cible.get(), cible.longueur()) == 0) return Occupant::vivante;
  if (errno == EAGAIN || errno == EINPROGRESS) return Occupant::vivante;
  if (errno == ECONNREFUSED) return Occupant::abandonnee;
  return errno;
}

}  // namespace

std::string ErreurDEcoute::phrase() const {
  const std::string nom = "« " + chemin + " »";
  switch (cas) {
    case Cas::cheminTropLong:
      return "le chemin de la prise " + nom + " est trop long";
    case Cas::pasUnePrise:
      return nom + " existe et n'est pas une prise : il n'est ni supprimé ni remplacé";
    case Cas::dejaEcoutee:
      return "une autre application écoute déjà sur " + nom;
    case Cas::systeme:
      return "prise " + nom + " : " + texteDeLErreur(erreur);
  }
  return nom;
}

std::variant<PriseDEcoute, ErreurDEcoute> PriseDEcoute::ouvrir(std::string_view dossier) {
  std::variant<PriseDEcoute, ErreurDEcoute> prise = reserver(dossier);
  if (auto* reservee = std::get_if<PriseDEcoute>(&prise)) {
    if (std::optional<ErreurDEcoute> erreur = reservee->ecouter()) return std::move(*erreur);
  }
  return prise;
}

std::variant<PriseDEcoute, ErreurDEcoute> PriseDEcoute::reserver(std::string_view dossier) {
  std::string chemin(dossier);
  if (chemin.empty() || chemin.back() != '/') chemin += '/';
  chemin += Protocole::nomPrise;
  // A path longer than a Linux socket address holds (a container under a long home folder)
  // is reached through its folder's descriptor, kept open until the socket is bound.
  const std::variant<AdresseDePrise, int> adresse = AdresseDePrise::de(chemin);
  if (const int* numero = std::get_if<int>(&adresse)) {
    if (*numero == ENAMETOOLONG) return erreur(ErreurDEcoute::Cas::cheminTropLong, chemin);
    return erreur(ErreurDEcoute::Cas::systeme, chemin, *numero);
  }
  const AdresseDePrise& cible = std::get<AdresseDePrise>(adresse);

  const std::variant<Occupant, int> vu = occupant(chemin, cible);
  if (const int* numero = std::get_if<int>(&vu)) {
    return erreur(ErreurDEcoute::Cas::systeme, chemin, *numero);
  }
  switch (std::get<Occupant>(vu)) {
    case Occupant::personne:
      break;
    case Occupant::autreChose:
      return erreur(ErreurDEcoute::Cas::pasUnePrise, chemin);
    case Occupant::vivante:
      return erreur(ErreurDEcoute::Cas::dejaEcoutee, chemin);
    case Occupant::abandonnee:
      // Left by an application that is gone. (Should something else take its place
      // meanwhile, bind() below fails on it rather than replace it.)
      if (::unlink(chemin.c_str()) != 0 && errno != ENOENT) {
        return erreur(ErreurDEcoute::Cas::systeme, chemin, errno);
      }
      break;
  }

  Descripteur fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valide()) return erreur(ErreurDEcoute::Cas::systeme, chemin, errno);
  // Linux gives the socket file the mode of the socket's own inode, less the umask: set
  // both, so that the file is 0600 from its first instant, whatever the process's umask.
  ::fchmod(fd.get(), 0600);
  const mode_t masque = ::umask(0177);
  const int lie = ::bind(fd.get(), cible.get(), cible.longueur());
  const int erreurDeLiaison = errno;
  ::umask(masque);
  if (lie != 0) {
    if (erreurDeLiaison == EADDRINUSE) return erreur(ErreurDEcoute::Cas::dejaEcoutee, chemin);
    return erreur(ErreurDEcoute::Cas::systeme, chemin, erreurDeLiaison);
  }

  struct stat etat {};
  if (::lstat(chemin.c_str(), &etat) != 0)
    return erreur(ErreurDEcoute::Cas::systeme, chemin, errno);
  if (!S_ISSOCK(etat.st_mode)) return erreur(ErreurDEcoute::Cas::pasUnePrise, chemin);
  PriseDEcoute prise(std::move(fd), chemin, etat.st_dev, etat.st_ino);
  if ((etat.st_mode & 07777) != 0600) {
    return erreur(ErreurDEcoute::Cas::systeme, chemin, EPERM);  // closing removes it
  }
  return prise;
}

std::optional<ErreurDEcoute> PriseDEcoute::ecouter() {
  if (::listen(fd_.get(), SOMAXCONN) != 0) {
    return erreur(ErreurDEcoute::Cas::systeme, chemin_, errno);
  }
  return std::nullopt;
}

void PriseDEcoute::fermer() {
  if (!fd_.valide()) return;
  struct stat etat {};
  if (::lstat(chemin_.c_str(), &etat) == 0 && S_ISSOCK(etat.st_mode) && etat.st_dev == appareil_ &&
      etat.st_ino == inode_) {
    ::unlink(chemin_.c_str());
  }
  fd_.fermer();
}

}  // namespace mirune
