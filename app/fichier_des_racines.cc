#include "app/fichier_des_racines.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "app/lignes.h"
#include "platform/base/descripteur.h"
#include "platform/base/erreur_systeme.h"
#include "protocol/protocole.h"

namespace mirune {

std::optional<Refus> ecrireFichierDesRacines(std::string_view conteneur, const Racines& racines) {
  std::string dossier(conteneur);
  if (dossier.empty() || dossier.back() != '/') dossier += '/';
  const std::string chemin = dossier + std::string(Protocole::fichierRacines);
  const std::string nom = "« " + chemin + " » : ";

  const std::optional<std::string> contenu = contenuDesRacines(racines.chemins());
  if (!contenu) return Refus{nom + "les racines ne tiennent pas dans le fichier"};

  std::string modele = dossier + "." + std::string(Protocole::fichierRacines) + ".XXXXXX";
  std::vector<char> temporaire(modele.begin(), modele.end());
  temporaire.push_back('\0');
  Descripteur fd(::mkostemp(temporaire.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valide()) return Refus{nom + texteDeLErreur(errno)};

  const auto echec = [&](int erreur) {
    ::unlink(temporaire.data());
    return Refus{nom + texteDeLErreur(erreur)};
  };
  ::fchmod(fd.get(), 0600);
  std::string_view reste = *contenu;
  while (!reste.empty()) {
    const ssize_t ecrits = ::write(fd.get(), reste.data(), reste.size());
    if (ecrits < 0 && errno == EINTR) continue;
    if (ecrits <= 0) return echec(ecrits < 0 ? errno : EIO);
    reste.remove_prefix(static_cast<std::size_t>(ecrits));
  }
  // On disk before it replaces the old file, so that a crash leaves one or the other.
  if (::fsync(fd.get()) != 0) return echec(errno);
  if (::close(fd.lacher()) != 0) return echec(errno);
  if (::rename(temporaire.data(), chemin.c_str()) != 0) return echec(errno);
  return std::nullopt;
}

}  // namespace mirune
