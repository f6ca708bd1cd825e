#include "platform/signature/processus_sain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/base/descripteur.h"
#include "platform/signature/espaces_et_montages.h"

namespace mirune::processus {
namespace {

std::string_view premierMot(std::string_view& texte) {
  while (!texte.empty() && texte.front() == ' ') texte.remove_prefix(1);
  const std::size_t fin = texte.find(' ');
  const std::string_view mot = texte.substr(0, fin);
  texte = fin == std::string_view::npos ? std::string_view{} : texte.substr(fin);
  return mot;
}

template <typename Entier>
bool lireEntier(std::string_view texte, Entier& valeur, int base = 10) {
  if (texte.empty()) return false;
  const auto [fin, erreur] =
      std::from_chars(texte.data(), texte.data() + texte.size(), valeur, base);
  return erreur == std::errc{} && fin == texte.data() + texte.size();
}

// "start-end perms offset major:minor inode   path": the fields that matter here.
std::optional<Projection> lireEntete(std::string_view ligne, bool& executable) {
  const std::string_view etendue = premierMot(ligne);
  const std::string_view droits = premierMot(ligne);
  const std::string_view decalage = premierMot(ligne);
  const std::string_view peripherique = premierMot(ligne);
  const std::string_view inode = premierMot(ligne);
  const std::size_t tiret = etendue.find('-');
  std::uint64_t debut = 0, fin = 0, position = 0;
  if (tiret == std::string_view::npos || !lireEntier(etendue.substr(0, tiret), debut, 16) ||
      !lireEntier(etendue.substr(tiret + 1), fin, 16) || droits.size() != 4 ||
      !lireEntier(decalage, position, 16)) {
    return std::nullopt;
  }
  Projection projection;
  const std::size_t deuxPoints = peripherique.find(':');
  if (deuxPoints == std::string_view::npos ||
      !lireEntier(peripherique.substr(0, deuxPoints), projection.majeur, 16) ||
      !lireEntier(peripherique.substr(deuxPoints + 1), projection.mineur, 16) ||
      !lireEntier(inode, projection.inode)) {
    return std::nullopt;
  }
  while (!ligne.empty() && ligne.front() == ' ') ligne.remove_prefix(1);
  projection.chemin = std::string(ligne);
  projection.taille = fin > debut ? fin - debut : 0;
  executable = droits[2] == 'x';
  return projection;
}

}  // namespace

std::optional<std::vector<Projection>> projectionsExecutables(std::string_view smaps) {
  std::vector<Projection> executables;
  std::optional<Projection> courante;  // the executable mapping whose fields are being read
  bool anonymeLu = true;               // its "Anonymous:" line was seen
  while (!smaps.empty()) {
    const std::size_t finDeLigne = smaps.find('\n');
    std::string_view ligne = smaps.substr(0, finDeLigne);
    smaps =
        finDeLigne == std::string_view::npos ? std::string_view{} : smaps.substr(finDeLigne + 1);
    if (ligne.empty()) continue;
    std::string_view reste = ligne;
    const std::string_view cle = premierMot(reste);
    if (!cle.ends_with(':')) {  // a new mapping
      if (!anonymeLu) return std::nullopt;
      if (courante) executables.push_back(std::move(*courante));
      courante.reset();
      bool executable = false;
      auto projection = lireEntete(ligne, executable);
      if (!projection) return std::nullopt;
      if (executable) courante = std::move(*projection);
      anonymeLu = !executable;
      continue;
    }
    if (cle != "Anonymous:" || !courante) continue;
    const std::string_view valeur = premierMot(reste);
    if (premierMot(reste) != "kB" || !lireEntier(valeur, courante->anonymeKo)) return std::nullopt;
    anonymeLu = true;
  }
  if (!anonymeLu) return std::nullopt;
  if (courante) executables.push_back(std::move(*courante));
  return executables;
}

bool libre(std::string_view status) {
  bool etatLu = false, traceurLu = false;
  while (!status.empty()) {
    const std::size_t finDeLigne = status.find('\n');
    std::string_view ligne = status.substr(0, finDeLigne);
    status =
        finDeLigne == std::string_view::npos ? std::string_view{} : status.substr(finDeLigne + 1);
    const std::size_t deuxPoints = ligne.find(':');
    if (deuxPoints == std::string_view::npos) continue;
    const std::string_view cle = ligne.substr(0, deuxPoints);
    std::string_view valeur = ligne.substr(deuxPoints + 1);
    while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t'))
      valeur.remove_prefix(1);
    if (cle == "State") {
      // R running, S and D sleeping, I idle are the process's own; T, t, Z and X are not
      // a process that may be trusted to answer for itself.
      if (valeur.empty() || (valeur.front() != 'R' && valeur.front() != 'S' &&
                             valeur.front() != 'D' && valeur.front() != 'I')) {
        return false;
      }
      etatLu = true;
    } else if (cle == "TracerPid") {
      if (valeur != "0") return false;
      traceurLu = true;
    }
  }
  return etatLu && traceurLu;
}

std::uint64_t tailleDeNotreVdso() {
  static const std::uint64_t taille = [] {
    const Descripteur fichier(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    std::string texte;
    char morceau[4096];
    ssize_t n;
    while (fichier.valide() && (n = ::read(fichier.get(), morceau, sizeof morceau)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      texte.append(morceau, static_cast<std::size_t>(n));
    }
    // The maps text has smaps's headers without their fields: every line is a mapping.
    std::string_view reste = texte;
    while (!reste.empty()) {
      const std::size_t fin = reste.find('\n');
      const std::string_view ligne = reste.substr(0, fin);
      reste = fin == std::string_view::npos ? std::string_view{} : reste.substr(fin + 1);
      bool executable = false;
      const auto projection = lireEntete(ligne, executable);
      if (projection && projection->chemin == "[vdso]") return projection->taille;
    }
    return std::uint64_t{0};
  }();
  return taille;
}

bool sansCodeEtranger(const std::vector<Projection>& projections, const Executable& executable,
                      std::uint64_t tailleDuVdso) {
  for (const Projection& projection : projections) {
    // Code pages changed in memory: a private copy, whatever was mapped there.
    if (projection.anonymeKo != 0) return false;
    if (projection.inode == 0) {
      // Anonymous memory: only the kernel's own pages may be executable. Its vdso, untouched
      // (no private page, above), is the same as ours: the same size says it is of the same
      // kind (not a 32-bit process's, say).
      if (projection.chemin == "[vdso]" && projection.taille == tailleDuVdso) continue;
      if (projection.chemin == "[vsyscall]") continue;
      return false;
    }
    const dev_t peripherique = makedev(projection.majeur, projection.mineur);
    if (peripherique == executable.peripherique && projection.inode == executable.inode) continue;
    // Another file: the one at its path must be that very file (a deleted or replaced file,
    // a memfd, has no such path), owned by root and writable by root alone, on a file
    // system whose owners are the kernel's word.
    if (!projection.chemin.starts_with('/')) return false;
    const Descripteur fichier(::open(projection.chemin.c_str(), O_PATH | O_CLOEXEC));
    struct stat etat {};
    if (!fichier.valide() || ::fstat(fichier.get(), &etat) != 0 || !S_ISREG(etat.st_mode) ||
        etat.st_dev != peripherique || etat.st_ino != projection.inode || etat.st_uid != 0 ||
        (etat.st_mode & (S_IWGRP | S_IWOTH)) != 0 || surFuse(fichier.get())) {
      return false;
    }
  }
  return true;
}

}  // namespace mirune::processus
