/*
 * Reads and writes the roots file in a container folder. Reading opens it without following a
 * final symbolic link and without blocking, checks that it is a regular file of at most
 * Racines::fichierMax bytes, reads it in one call and parses it with Racines::lireValide; any
 * failure once the file is found gives empty roots plus a reason, so the caller keeps the file.
 * Writing serialises the roots into a private temporary file beside the target, syncs and closes
 * it, renames it over the target, then syncs the folder; each failure after the temporary file
 * exists unlinks it.
 */
#include "app/fichier_des_racines.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lignes.h"
#include "platform/base/descripteur.h"
#include "platform/base/erreur_systeme.h"
#include "protocol/protocole.h"

namespace mirune {
namespace {

// Appends a slash unless one ends the name already, so "/c" and "/c/" both give "/c/"; an empty
// container gives "/".
std::string dossierDe(std::string_view conteneur) {
  std::string dossier(conteneur);
  if (dossier.empty() || dossier.back() != '/') dossier += '/';
  return dossier;
}

}  // namespace

RacinesDeLaDerniereFois lireFichierDesRacines(std::string_view conteneur) {
  const std::string chemin = dossierDe(conteneur) + std::string(Protocole::fichierRacines);
  const auto garde = [](std::string pourquoi) {
    return RacinesDeLaDerniereFois{Racines(), std::move(pourquoi)};
  };
  // O_NONBLOCK keeps open() from waiting when a FIFO stands in the file's place; the S_ISREG check
  // below then refuses it.
  Descripteur fichier(::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fichier.valide()) {
    // No file at all is not an error: empty roots and no reason, so there is nothing to keep.
    if (errno == ENOENT) return {};
    // O_NOFOLLOW makes open() fail with ELOOP when the last component is a symbolic link.
    if (errno == ELOOP) return garde("c'est un lien symbolique");
    return garde("illisible (" + texteDeLErreur(errno) + ")");
  }
  struct stat etat {};
  if (::fstat(fichier.get(), &etat) != 0) return garde("illisible (" + texteDeLErreur(errno) + ")");
  if (!S_ISREG(etat.st_mode)) return garde("ce n'est pas un fichier ordinaire");
  if (etat.st_size < 0 || static_cast<std::size_t>(etat.st_size) > Racines::fichierMax) {
    return garde("il dépasse " + std::to_string(Racines::fichierMax) + " octets");
  }
  // One byte more than the size just seen: a file that grew since fstat() shows it.
  std::vector<char> tampon(static_cast<std::size_t>(etat.st_size) + 1);
  ssize_t lus = -1;
  do {
    lus = ::read(fichier.get(), tampon.data(), tampon.size());
  } while (lus < 0 && errno == EINTR);
  if (lus < 0) return garde("illisible (" + texteDeLErreur(errno) + ")");
  // A file that grew past fichierMax between fstat() and read() is refused like an oversized one;
  // otherwise only the bytes actually read are parsed.
  if (static_cast<std::size_t>(lus) > Racines::fichierMax) {
    return garde("il dépasse " + std::to_string(Racines::fichierMax) + " octets");
  }
  std::optional<Racines> racines =
      Racines::lireValide(std::span<const char>(tampon.data(), static_cast<std::size_t>(lus)));
  if (!racines) {
    return garde(
        "ce n'est pas une liste de dossiers valide (coupée, abîmée ou d'une autre version)");
  }
  // A valid file: its roots, and no reason to keep it.
  return {std::move(*racines), std::nullopt};
}

std::string phraseDuFichierGarde(std::string_view conteneur, std::string_view pourquoi) {
  return "fichier des dossiers synchronisés « " + dossierDe(conteneur) +
         std::string(Protocole::fichierRacines) +
         " » gardé tel quel mais non utilisé : " + std::string(pourquoi) +
         " ; démarrage sans dossier synchronisé (réparez-le ou relancez avec --racine)";
}

std::optional<Refus> ecrireFichierDesRacines(std::string_view conteneur, const Racines& racines) {
  const std::string dossier = dossierDe(conteneur);
  const std::string chemin = dossier + std::string(Protocole::fichierRacines);
  const std::string nom = "« " + chemin + " » : ";

  const std::optional<std::string> contenu = contenuDesRacines(racines.chemins());
  if (!contenu) return Refus{nom + "les racines ne tiennent pas dans le fichier"};

  // Six trailing X for mkostemp to replace, with a leading dot; the file lies in the target's own
  // folder so that rename() stays within one file system.
  std::string modele = dossier + "." + std::string(Protocole::fichierRacines) + ".XXXXXX";
  // mkostemp writes the chosen name into its template, so it needs a writable, NUL-terminated
  // copy.
  std::vector<char> temporaire(modele.begin(), modele.end());
  temporaire.push_back('\0');
  Descripteur fd(::mkostemp(temporaire.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valide()) return Refus{nom + texteDeLErreur(errno)};

  // Every failure from here on removes the temporary file before reporting, so none stays behind.
  const auto echec = [&](int erreur) {
    ::unlink(temporaire.data());
    return Refus{nom + texteDeLErreur(erreur)};
  };
  ::fchmod(fd.get(), 0600);
  std::string_view reste = *contenu;
  while (!reste.empty()) {
    const ssize_t ecrits = ::write(fd.get(), reste.data(), reste.size());
    if (ecrits < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as EIO, so the loop cannot spin on it.
    if (ecrits <= 0) return echec(ecrits < 0 ? errno : EIO);
    reste.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  // On disk before it replaces the old file, so that a crash leaves one or the other.
  if (::fsync(fd.get()) != 0) return echec(errno);
  // lacher() hands the descriptor over, so close() runs once, here, and its error is seen rather
  // than dropped.
  if (::close(fd.lacher()) != 0) return echec(errno);
  if (::rename(temporaire.data(), chemin.c_str()) != 0) return echec(errno);
  // The rename itself on disk too: the folder's entry is what a crash could still lose.
  const Descripteur leDossier(::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place, so a folder that cannot be opened or synced is not reported
  // as a failure.
  if (leDossier.valide()) ::fsync(leDossier.get());
  return std::nullopt;
}

}  // namespace mirune
