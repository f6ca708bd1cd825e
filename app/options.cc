/*
 * Turns the command line into Options or a Refus, then prepares what they name: the synced folders
 * and the container folder. lireOptions touches no file, so a bad command line is refused before
 * anything is made on disk. preparerRacines then resolves each --racine to its real path. The
 * container is either the folder given by --conteneur, created with mode 0700 if absent, or the
 * group's container under the home folder. Each failure is a Refus whose sentence names the option
 * or path and, where a call failed, the system's error text.
 */
#include "app/options.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>

#include "platform/base/conteneur.h"
#include "platform/base/descripteur.h"
#include "platform/base/erreur_systeme.h"
#include "platform/base/systeme.h"

namespace mirune {
namespace {

std::string entreGuillemets(std::string_view texte) { return "« " + std::string(texte) + " »"; }

// The real path of an existing item, or the errno of realpath.
std::variant<std::string, int> cheminReel(const std::string& chemin) {
  // realpath with a null buffer allocates the result, which the unique_ptr hands back to free;
  // errno is returned straight away, before anything else can change it.
  std::unique_ptr<char, decltype(&::free)> reel(::realpath(chemin.c_str(), nullptr), &::free);
  if (!reel) return errno;
  return std::string(reel.get());
}

// Only plain decimals pass: the fixed format takes no exponent, and the whole text must be read,
// so "0.5" gives 0.5 but "1e3" and "0.5s" are refused; isfinite is needed because "nan" passes
// both bound tests; the range is above 0 up to 3600, so "0" is refused and "3600" kept.
std::optional<double> lireSecondes(std::string_view texte) {
  double valeur = 0;
  const auto [fin, erreur] =
      std::from_chars(texte.data(), texte.data() + texte.size(), valeur, std::chars_format::fixed);
  if (erreur != std::errc{} || fin != texte.data() + texte.size()) return std::nullopt;
  if (!std::isfinite(valeur) || valeur <= 0 || valeur > 3600) return std::nullopt;
  return valeur;
}

}  // namespace

// Parses left to right and stops at the first refusal; "--help" and "--version" only set flags, so
// "--help --inconnue" is still refused; every other known option takes the next argument as its
// value, even one starting with "--".
std::variant<Options, Refus> lireOptions(std::span<const std::string_view> arguments) {
  Options options;
  std::optional<std::string> etats;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view option = arguments[i];
    if (option == "--aide" || option == "--help" || option == "-h") {
      options.aide = true;
      continue;
    }
    if (option == "--version") {
      options.version = true;
      continue;
    }
    // Checked before the value is taken, so an unknown option is named as such rather than as
    // missing its value.
    if (option != "--racine" && option != "--groupe" && option != "--conteneur" &&
        option != "--en-cours" && option != "--etats" && option != "--syncthing") {
      return Refus{"option inconnue : " + entreGuillemets(option)};
    }
    // An option in last place has no value, e.g. {"--racine"} is refused here.
    if (i + 1 == arguments.size()) {
      return Refus{"l'option " + std::string(option) + " attend une valeur"};
    }
    const std::string_view valeur = arguments[++i];
    // Built on every pass but used only by the options that may appear once; --racine may repeat,
    // one folder each time.
    const auto deuxFois = Refus{"l'option " + std::string(option) + " est donnée deux fois"};
    if (option == "--racine") {
      if (valeur.empty()) return Refus{"--racine attend un dossier"};
      options.racines.emplace_back(valeur);
    } else if (option == "--groupe") {
      if (options.groupe) return deuxFois;
      options.groupe = std::string(valeur);
    } else if (option == "--conteneur") {
      if (options.conteneur) return deuxFois;
      if (valeur.empty()) return Refus{"--conteneur attend un dossier"};
      options.conteneur = std::string(valeur);
    } else if (option == "--etats") {
      if (etats) return deuxFois;
      if (valeur != "fichiers" && valeur != "syncthing") {
        return Refus{"--etats attend « fichiers » ou « syncthing », pas " +
                     entreGuillemets(valeur)};
      }
      // Kept local: only its combination with --syncthing matters, resolved after the loop.
      etats = std::string(valeur);
    } else if (option == "--syncthing") {
      if (options.configurationSyncthing) return deuxFois;
      if (valeur.empty()) return Refus{"--syncthing attend la configuration de Syncthing"};
      options.configurationSyncthing = std::string(valeur);
    } else {
      // The last remaining name, --en-cours.
      if (options.enCours) return deuxFois;
      options.enCours = lireSecondes(valeur);
      if (!options.enCours) {
        return Refus{
            "--en-cours attend un nombre de secondes plus grand que 0 et au plus 3600, "
            "pas " +
            entreGuillemets(valeur)};
      }
    }
  }
  // Combinations are checked after the loop, so their order on the command line does not matter.
  if (options.groupe && options.conteneur) {
    return Refus{"--groupe et --conteneur ne vont pas ensemble"};
  }
  if (options.configurationSyncthing && etats == "fichiers") {
    return Refus{"--syncthing ne va pas avec --etats fichiers"};
  }
  // Syncthing's states come from "--etats syncthing" or from --syncthing alone, which implies it;
  // "--etats fichiers" with --syncthing was refused just above.
  options.syncthing = etats == "syncthing" || options.configurationSyncthing.has_value();
  // With both --racine and --en-cours given, the sentence names --racine.
  if (options.syncthing && (!options.racines.empty() || options.enCours)) {
    return Refus{std::string(options.racines.empty() ? "--en-cours" : "--racine") +
                 " ne va pas avec les états de Syncthing : ses dossiers et leurs états sont "
                 "ceux de Syncthing"};
  }
  return options;
}

std::string_view aideDeLaLigneDeCommande() {
  return "usage : Mirune [--racine <dossier>...]\n"
         "              [--groupe <groupe> | --conteneur <dossier>] [--en-cours <secondes>]\n"
         "       Mirune --etats syncthing [--syncthing <config.xml>]\n"
         "              [--groupe <groupe> | --conteneur <dossier>]\n"
         "       Mirune --help | --version\n"
         "\n"
         "L'application de bureau de référence de l'extension du Finder : elle écoute sur\n"
         "« finder.sock » dans le conteneur de son groupe d'applications, écrit\n"
         "« racines.json » à côté, et répond aux demandes de pastilles et aux gestes du menu\n"
         "(copier le lien de partage, envoyer). Elle ne synchronise rien : la pastille d'un\n"
         "fichier se lit dans son nom et ses écritures récentes.\n"
         "\n"
         "  --racine <dossier>     un dossier synchronisé (plusieurs possibles) ; sans\n"
         "                         --racine, ceux de la dernière fois (« racines.json »)\n"
         "  --groupe <groupe>      le groupe d'applications dont le conteneur reçoit\n"
         "                         « finder.sock » et « racines.json »\n"
         "                         (par défaut M1RUNE4F7Q.cloud.mirune.bureau)\n"
         "  --conteneur <dossier>  ce dossier-ci au lieu du conteneur du groupe\n"
         "  --en-cours <secondes>  durée de l'état « en cours » après une écriture (3)\n"
         "  --etats <source>       « fichiers » (par défaut) : les pastilles ci-dessous ;\n"
         "                         « syncthing » : celles du Syncthing qui tourne, dont les\n"
         "                         dossiers sont les dossiers synchronisés\n"
         "  --syncthing <fichier>  la configuration de ce Syncthing (config.xml), au lieu de\n"
         "                         celle de l'utilisateur ; implique --etats syncthing\n"
         "  -h, --help             cette aide\n"
         "  --version              la version\n"
         "\n"
         "Pastilles : « .conflit » dans le nom : à choisir ; nom finissant par « .pause »,\n"
         "ou fichier « .mirune-pause » dans un dossier au-dessus : arrêtée ; écrit depuis\n"
         "moins de --en-cours secondes : en cours ; nom finissant par « .attente » : en\n"
         "attente ; sinon à jour.\n"
         "\n"
         "Sortie : une ligne quand elle écoute, une par geste reçu, une à l'arrêt, aussi\n"
         "ajoutées à « mirune.log » dans le conteneur ; les erreurs sur la sortie d'erreur.\n"
         "Arrêt propre sur SIGTERM ou SIGINT.\n"
         "\n"
         "Code de sortie : 0 après un arrêt propre ; 1 quand elle ne peut pas démarrer ;\n"
         "2 pour une ligne de commande fausse.\n";
}

std::string groupeParDefaut(std::optional<std::string_view> identifiantDuBundle) {
  // An absent identifier compares unequal, so it gets the application's group.
  if (identifiantDuBundle == identifiantDeMiseAuPoint) return std::string(groupeDeMiseAuPoint);
  return std::string(groupeDeLApplication);
}

// Stops at the first unusable folder. A relative or linked path is replaced by its real path, so
// the roots are absolute and free of symbolic links.
std::variant<Racines, Refus> preparerRacines(const std::vector<std::string>& dossiers) {
  std::vector<std::string> chemins;
  for (const std::string& dossier : dossiers) {
    const std::variant<std::string, int> reel = cheminReel(dossier);
    if (const int* erreur = std::get_if<int>(&reel)) {
      return Refus{"dossier synchronisé " + entreGuillemets(dossier) + " : " +
                   texteDeLErreur(*erreur)};
    }
    const std::string& chemin = std::get<std::string>(reel);
    struct stat etat {};
    if (::stat(chemin.c_str(), &etat) != 0 || !S_ISDIR(etat.st_mode)) {
      return Refus{"dossier synchronisé " + entreGuillemets(dossier) +
                   " : ce n'est pas un dossier"};
    }
    // A path that canonique would change cannot be a root; the sentence names the root of the
    // system and non-UTF-8 names.
    if (Racines::canonique(chemin) != chemin) {
      return Refus{"dossier synchronisé " + entreGuillemets(dossier) +
                   " : son chemin ne peut pas servir de racine (la racine du système, ou un "
                   "nom qui n'est pas de l'UTF-8)"};
    }
    chemins.push_back(chemin);
  }
  return Racines(std::move(chemins));
}

std::variant<std::string, Refus> preparerConteneurExplicite(const std::string& dossier) {
  const std::string nom = "conteneur " + entreGuillemets(dossier) + " : ";
  // An existing folder is accepted as it is, its mode untouched; a new one gets 0700 whatever the
  // umask clears.
  if (::mkdir(dossier.c_str(), 0700) == 0) {
    ::chmod(dossier.c_str(), 0700);  // whatever the umask
  } else if (errno != EEXIST) {
    return Refus{nom + texteDeLErreur(errno)};
  }
  // O_NOFOLLOW and O_DIRECTORY make a symbolic link fail with ELOOP and a plain file with ENOTDIR,
  // both reported as not a folder.
  const Descripteur ouvert(
      ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!ouvert.valide()) {
    return Refus{nom + (errno == ELOOP || errno == ENOTDIR ? std::string("ce n'est pas un dossier")
                                                           : std::string(texteDeLErreur(errno)))};
  }
  // The real path, not the text given, becomes the container, from which the socket and roots file
  // paths are made.
  const std::variant<std::string, int> reel = cheminReel(dossier);
  if (const int* erreur = std::get_if<int>(&reel)) return Refus{nom + texteDeLErreur(*erreur)};
  return std::get<std::string>(reel);
}

std::variant<std::string, Refus> preparerConteneurDuGroupe(std::string_view groupe) {
  // Without a home folder there is no group container to place.
  const std::optional<std::string> maison = dossierDeDepart();
  if (!maison) return Refus{"dossier personnel inconnu : pas de conteneur pour le groupe"};
  std::optional<std::string> conteneur = preparerConteneur(*maison, groupe);
  if (!conteneur) {
    return Refus{"le conteneur du groupe " + entreGuillemets(groupe) + " ne peut être créé sous " +
                 entreGuillemets(*maison + "/.local/share/group-containers")};
  }
  return std::move(*conteneur);
}

}  // namespace mirune
