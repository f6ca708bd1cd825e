/*
 * Turns an errno value into a French message for logs and errors, from constant strings, so the
 * text does not depend on the process locale or on strerror. A number outside the listed cases
 * still gives a readable text that holds its value.
 */
#include "platform/base/erreur_systeme.h"

#include <cerrno>

namespace mirune {

std::string texteDeLErreur(int numero) {
  switch (numero) {
    // Zero is not an error code, but callers that pass errno unchanged after a success get a
    // sentence instead of "erreur 0".
    case 0:
      return "pas d'erreur";
    case EPERM:
      return "opération non permise";
    case ENOENT:
      return "fichier ou dossier introuvable";
    case ESRCH:
      return "processus introuvable";
    case EINTR:
      return "appel interrompu";
    case EIO:
      return "erreur d'entrée-sortie";
    case ENXIO:
      return "périphérique ou adresse introuvable";
    case E2BIG:
      return "liste d'arguments trop longue";
    case ENOEXEC:
      return "format d'exécutable inconnu";
    case EBADF:
      return "descripteur de fichier invalide";
    case ECHILD:
      return "aucun processus enfant";
    // On Linux EWOULDBLOCK has EAGAIN's value, so this case covers both; a second case with the
    // same value would not compile.
    case EAGAIN:
      return "ressource momentanément indisponible";
    case ENOMEM:
      return "mémoire insuffisante";
    case EACCES:
      return "permission refusée";
    case EFAULT:
      return "adresse invalide";
    case EBUSY:
      return "périphérique ou ressource occupé";
    case EEXIST:
      return "le fichier existe déjà";
    case EXDEV:
      return "lien entre systèmes de fichiers différents";
    case ENODEV:
      return "périphérique introuvable";
    case ENOTDIR:
      return "ce n'est pas un dossier";
    case EISDIR:
      return "c'est un dossier";
    case EINVAL:
      return "argument invalide";
    case ENFILE:
      return "trop de fichiers ouverts dans le système";
    case EMFILE:
      return "trop de fichiers ouverts";
    case ETXTBSY:
      return "fichier exécutable en cours d'utilisation";
    case EFBIG:
      return "fichier trop gros";
    case ENOSPC:
      return "plus de place sur le périphérique";
    case ESPIPE:
      return "déplacement impossible";
    case EROFS:
      return "système de fichiers en lecture seule";
    case EMLINK:
      return "trop de liens";
    case EPIPE:
      return "tube cassé";
    case ERANGE:
      return "résultat hors limites";
    // On Linux EDEADLOCK has the same value, so this case covers it as well.
    case EDEADLK:
      return "interblocage évité";
    case ENAMETOOLONG:
      return "nom de fichier trop long";
    case ENOSYS:
      return "fonction non implémentée";
    case ENOTEMPTY:
      return "dossier non vide";
    case ELOOP:
      return "trop de niveaux de liens symboliques";
    case EOVERFLOW:
      return "valeur trop grande pour le type";
    case EILSEQ:
      return "séquence d'octets invalide";
    case ENOTSOCK:
      return "ce n'est pas une prise";
    case EADDRINUSE:
      return "adresse déjà utilisée";
    case EADDRNOTAVAIL:
      return "adresse indisponible";
    case ENETDOWN:
      return "réseau hors service";
    case ENETUNREACH:
      return "réseau injoignable";
    case ECONNABORTED:
      return "connexion abandonnée";
    case ECONNRESET:
      return "connexion réinitialisée par l'autre bout";
    case ENOBUFS:
      return "plus de tampon disponible";
    case EISCONN:
      return "déjà connectée";
    case ENOTCONN:
      return "non connectée";
    case ETIMEDOUT:
      return "délai d'attente dépassé";
    case ECONNREFUSED:
      return "connexion refusée";
    case EHOSTUNREACH:
      return "hôte injoignable";
    case EALREADY:
      return "opération déjà en cours";
    case EINPROGRESS:
      return "opération en cours";
    case EDQUOT:
      return "quota de disque dépassé";
    case ECANCELED:
      return "opération annulée";
    // On Linux ENOTSUP has EOPNOTSUPP's value, so this one case covers both.
    case EOPNOTSUPP:
      return "opération non prise en charge";
    case EPROTONOSUPPORT:
      return "protocole non pris en charge";
    case EAFNOSUPPORT:
      return "famille d'adresses non prise en charge";
    // Any other value, negatives included, gives its number in decimal: 1234 gives "erreur 1234".
    default:
      return "erreur " + std::to_string(numero);
  }
}

}  // namespace mirune
