// Signing a bundle: seal its files, write the signature and the code directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/signature/fichiers_du_bundle.h"
#include "platform/signature/repertoire_de_code.h"
#include "platform/signature/signature_bundle.h"

namespace mirune {
namespace {

// Contents is walked at depth 0, so a folder 65 levels below it stops the signing.
constexpr int profondeurMax = 64;

std::string raisonSysteme(std::string_view quoi, std::string_view chemin) {
  return std::string(quoi) + " " + std::string(chemin) + ": " + std::strerror(errno);
}

// Collects every file under the folder `relatif` (open as `dossier`), skipping the
// signature folder. Anything but folders and regular files stops the signing.
bool parcourir(int dossier, const std::string& relatif, int profondeur,
               std::vector<std::string>& fichiers, std::string& erreur) {
  if (profondeur > profondeurMax) {
    erreur = "folders nested too deep under " + relatif;
    return false;
  }
  // fdopendir takes over the descriptor it is given, and closedir closes it. Reopening "." gives
  // it a copy, so `dossier` stays open for the fstatat and openat calls below.
  const int copie = ::openat(dossier, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* flux = copie < 0 ? nullptr : ::fdopendir(copie);
  if (flux == nullptr) {
    if (copie >= 0) ::close(copie);
    erreur = raisonSysteme("cannot read the folder", relatif);
    return false;
  }
  // Names are read in full and the stream is closed before any recursion, so at most one directory
  // stream is open at a time, whatever the depth. Files come in readdir order, not sorted.
  std::vector<std::string> noms;
  while (const dirent* entree = ::readdir(flux)) {
    const std::string nom = entree->d_name;
    if (nom != "." && nom != "..") noms.push_back(nom);
  }
  ::closedir(flux);

  for (const std::string& nom : noms) {
    const std::string chemin = relatif + "/" + nom;
    // The signature folder is matched by its whole path from the bundle root, so a folder with the
    // same name elsewhere is still walked.
    if (chemin == RepertoireDeCode::dossierDeSignature) continue;
    struct stat etat {};
    // With AT_SYMLINK_NOFOLLOW a symbolic link is reported as a link, not as its target. It then
    // falls into the last branch and stops the signing instead of sealing something outside the
    // bundle.
    if (::fstatat(dossier, nom.c_str(), &etat, AT_SYMLINK_NOFOLLOW) != 0) {
      erreur = raisonSysteme("cannot examine", chemin);
      return false;
    }
    if (S_ISREG(etat.st_mode)) {
      fichiers.push_back(chemin);
    } else if (S_ISDIR(etat.st_mode)) {
      // O_NOFOLLOW makes the open fail if the entry was replaced by a link after fstatat.
      const Descripteur sous(
          ::openat(dossier, nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sous.valide()) {
        erreur = raisonSysteme("cannot open the folder", chemin);
        return false;
      }
      if (!parcourir(sous.get(), chemin, profondeur + 1, fichiers, erreur)) return false;
    } else {
      erreur = "cannot seal " + chemin + ": only folders and regular files can be signed";
      return false;
    }
  }
  return true;
}

std::optional<FichierScelle> sceller(int racine, const std::string& chemin, std::string& erreur) {
  if (!cheminScellable(chemin)) {
    erreur = "cannot seal " + chemin + ": names must be printable ASCII";
    return std::nullopt;
  }
  // The size and the hash are read from the same open descriptor, and any failure along the chain
  // is reported as "cannot read" with errno's text.
  const Descripteur fichier = ouvrirSous(racine, chemin);
  const auto taille = fichier.valide() ? tailleDuFichier(fichier.get()) : std::nullopt;
  const auto empreinte = taille ? hacher(fichier.get(), *taille) : std::nullopt;
  if (!empreinte) {
    erreur = raisonSysteme("cannot read", chemin);
    return std::nullopt;
  }
  return FichierScelle{chemin, *empreinte, *taille};
}

// Writes `contenu` to `nom` in the folder, atomically: a temporary file in the same
// folder, flushed to disk, then renamed over the old one.
bool ecrireAtomiquement(int dossier, const std::string& nom, std::string_view contenu,
                        std::string& erreur) {
  // The process id keeps signers in different processes from sharing a temporary. For example,
  // "CodeDirectory" in process 4242 becomes ".CodeDirectory.4242.tmp". The unlink removes any file
  // left under that name so that O_EXCL can succeed.
  const std::string temporaire = "." + nom + "." + std::to_string(::getpid()) + ".tmp";
  ::unlinkat(dossier, temporaire.c_str(), 0);
  Descripteur fichier(::openat(dossier, temporaire.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fichier.valide()) {
    erreur = raisonSysteme("cannot create", temporaire);
    return false;
  }
  // Short writes are resumed and EINTR is retried. A zero or failed write stops the loop with
  // `ecrits` short, which makes the check below fail.
  std::size_t ecrits = 0;
  while (ecrits < contenu.size()) {
    const ssize_t n = ::write(fichier.get(), contenu.data() + ecrits, contenu.size() - ecrits);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ecrits += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the final name is never given to content that is not
  // on disk.
  const bool ecrit = ecrits == contenu.size() && ::fsync(fichier.get()) == 0;
  fichier.fermer();
  // On failure the temporary is removed and the file already at `nom` is left as it was.
  if (!ecrit || ::renameat(dossier, temporaire.c_str(), dossier, nom.c_str()) != 0) {
    erreur = raisonSysteme("cannot write", nom);
    ::unlinkat(dossier, temporaire.c_str(), 0);
    return false;
  }
  ::fsync(dossier);
  return true;
}

}  // namespace

bool signerBundle(const std::string& bundle, const OptionsDeSignature& options,
                  std::string& erreur) {
  // The identifier is checked before anything is opened or written.
  if (!identifiantValide(options.identifiant)) {
    erreur = "the identifier must be printable ASCII without blanks";
    return false;
  }
  const Descripteur racine(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Descripteur contenu(
      racine.valide()
          ? ::openat(racine.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
          : -1);
  if (!contenu.valide()) {
    erreur = raisonSysteme("not a bundle folder with Contents/:", bundle);
    return false;
  }

  std::vector<std::string> chemins;
  // The paths are collected relative to the bundle root, each starting with "Contents/".
  if (!parcourir(contenu.get(), "Contents", 0, chemins, erreur)) return false;

  RepertoireDeCode repertoire;
  repertoire.identifiant = options.identifiant;
  // Without a key the signature is ad hoc: only the code directory is written, and any earlier
  // CodeSignature is removed below.
  repertoire.adhoc = options.cle == nullptr;
  const std::string cheminExecutable = "Contents/MacOS/" + options.executable;
  bool executableVu = false;
  // The executable's seal goes in its own field and every other file goes in `fichiers`. A single
  // unsealable file stops the whole signing.
  for (const std::string& chemin : chemins) {
    auto scelle = sceller(racine.get(), chemin, erreur);
    if (!scelle) return false;
    if (chemin == cheminExecutable) {
      repertoire.executable = std::move(*scelle);
      executableVu = true;
    } else {
      repertoire.fichiers.push_back(std::move(*scelle));
    }
  }
  // A name with a slash would match a deeper file such as Contents/MacOS/sub/x, so it is refused
  // even when that file exists.
  if (!executableVu || options.executable.find('/') != std::string::npos) {
    erreur = "no executable " + cheminExecutable + " in the bundle";
    return false;
  }
  // The whole directory is built before anything on disk changes, so a bundle too large for it
  // leaves the signature folder untouched.
  const auto texte = ecrireRepertoireDeCode(std::move(repertoire));
  if (!texte) {
    erreur = "the bundle's files cannot be listed in a code directory (64 KiB at most)";
    return false;
  }

  // EEXIST is accepted, so signing again reuses the folder.
  if (::mkdirat(racine.get(), std::string(RepertoireDeCode::dossierDeSignature).c_str(), 0755) !=
          0 &&
      errno != EEXIST) {
    erreur = raisonSysteme("cannot create", RepertoireDeCode::dossierDeSignature);
    return false;
  }
  // O_NOFOLLOW makes the open fail if a link stands where the folder should be.
  const Descripteur signature(::openat(racine.get(),
                                       std::string(RepertoireDeCode::dossierDeSignature).c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!signature.valide()) {
    erreur = raisonSysteme("cannot open", RepertoireDeCode::dossierDeSignature);
    return false;
  }
  // The signature first, then the directory: between the two renames the bundle does not
  // verify, and never verifies with a mismatched pair.
  if (options.cle != nullptr) {
    // The CMS signature covers exactly the text that is later written as CodeDirectory.
    const auto cms = signerCms(*texte, *options.cle);
    if (!cms) {
      erreur = "cannot sign: does the key match the certificate?";
      return false;
    }
    const std::string_view octets(reinterpret_cast<const char*>(cms->data()), cms->size());
    if (!ecrireAtomiquement(signature.get(), "CodeSignature", octets, erreur)) return false;
  } else if (::unlinkat(signature.get(), "CodeSignature", 0) != 0 && errno != ENOENT) {
    erreur = raisonSysteme("cannot remove", RepertoireDeCode::fichierSignature);
    return false;
  }
  return ecrireAtomiquement(signature.get(), "CodeDirectory", *texte, erreur);
}

}  // namespace mirune
