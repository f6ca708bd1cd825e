#include "platform/signature/processus_sain.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>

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

bool sansCodeEtranger(const std::vector<Projection>& projections, const Executable& executable) {
  for (const Projection& projection : projections) {
    if (projection.inode == 0) {
      // Anonymous memory: only the kernel's own pages may be executable.
      if (projection.chemin == "[vdso]" || projection.chemin == "[vsyscall]") continue;
      return false;
    }
    if (projection.anonymeKo != 0) return false;  // code pages changed in memory
    const dev_t peripherique = makedev(projection.majeur, projection.mineur);
    if (peripherique == executable.peripherique && projection.inode == executable.inode) continue;
    // Another file: the one at its path must be that very file (a deleted or replaced file,
    // a memfd, has no such path), owned by root and writable by root alone.
    if (!projection.chemin.starts_with('/')) return false;
    struct stat etat {};
    if (::stat(projection.chemin.c_str(), &etat) != 0 || !S_ISREG(etat.st_mode) ||
        etat.st_dev != peripherique || etat.st_ino != projection.inode || etat.st_uid != 0 ||
        (etat.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace mirune::processus
