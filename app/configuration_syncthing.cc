/*
 * Turns Syncthing's config.xml into the address and key used to reach its REST interface, or into
 * a French sentence saying why it cannot. lireFichierDeSyncthing opens and reads the file within a
 * size cap and hands the text to lireAccesSyncthing. That function parses it with pugixml, takes
 * the key and address from <gui> with blanks trimmed, and chooses between a Unix socket and a TCP
 * host. configurationDeSyncthingParDefaut only picks which file to read. Each refusal sentence
 * names the file and is built without the key.
 */
#include "app/configuration_syncthing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "platform/base/descripteur.h"
#include "platform/base/erreur_systeme.h"

namespace mirune {
namespace {

constexpr std::size_t kTailleMax = 4 * 1024 * 1024;

std::string entreGuillemets(std::string_view texte) { return "« " + std::string(texte) + " »"; }

// Trims spaces, tabs and line breaks at both ends; a value made only of them gives an empty view,
// which the callers treat as missing.
std::string_view sansBlancs(std::string_view texte) {
  const auto debut = texte.find_first_not_of(" \t\r\n");
  if (debut == std::string_view::npos) return {};
  const auto fin = texte.find_last_not_of(" \t\r\n");
  return texte.substr(debut, fin - debut + 1);
}

std::string dossierDe(const std::string& fichier) {
  const auto barre = fichier.rfind('/');
  // A bare file name has no folder part and gives ".", so the certificate is then looked for as
  // "./https-cert.pem".
  return barre == std::string::npos ? std::string(".") : fichier.substr(0, barre);
}

// The host part to connect to: a GUI that listens on every address is reached on loopback.
std::string hoteJoignable(std::string_view adresse) {
  if (adresse.starts_with("0.0.0.0:")) return "127.0.0.1" + std::string(adresse.substr(7));
  if (adresse.starts_with("[::]:")) return "[::1]" + std::string(adresse.substr(4));
  if (adresse.starts_with(":")) return "127.0.0.1" + std::string(adresse);
  return std::string(adresse);
}

bool existe(const std::string& chemin) {
  struct stat etat {};
  // stat follows links, so a link to a regular file counts, while a folder or a missing path does
  // not.
  return ::stat(chemin.c_str(), &etat) == 0 && S_ISREG(etat.st_mode);
}

}  // namespace

std::variant<AccesSyncthing, Refus> lireAccesSyncthing(std::string_view xml,
                                                       const std::string& fichier) {
  const std::string nom = "configuration de Syncthing " + entreGuillemets(fichier) + " : ";
  pugi::xml_document document;
  const pugi::xml_parse_result lu = document.load_buffer(xml.data(), xml.size());
  if (!lu) return Refus{nom + "ce n'est pas du XML lisible (" + lu.description() + ")"};
  const pugi::xml_node gui = document.child("configuration").child("gui");
  if (!gui)
    return Refus{nom + "pas d'élément <gui> : l'interface de Syncthing n'y est pas décrite"};

  AccesSyncthing acces;
  acces.fichier = fichier;
  acces.cle = std::string(sansBlancs(gui.child_value("apikey")));
  if (acces.cle.empty()) {
    return Refus{nom +
                 "pas de clé d'API (<apikey>) : créez-en une dans l'interface de Syncthing "
                 "(Actions, Configuration, Interface graphique)"};
  }
  const std::string_view adresse = sansBlancs(gui.child_value("address"));
  if (adresse.empty()) return Refus{nom + "pas d'adresse d'interface (<gui><address>)"};
  const bool tls = gui.attribute("tls").as_bool(false);
  // With a Unix socket, libcurl connects through prise, and the host in base only completes the
  // URL, hence localhost.
  if (adresse.starts_with("unix://")) {
    acces.prise = std::string(adresse.substr(7));
    if (acces.prise.empty()) return Refus{nom + "adresse d'interface sans chemin de prise"};
    acces.base = tls ? "https://localhost" : "http://localhost";
  } else if (adresse.find_first_of("/ ?#@") != std::string_view::npos) {
    // A slash, space, '?', '#' or '@' would end the host part of the URL or add a user to it, so
    // such an address is refused rather than pasted into base.
    return Refus{nom + "adresse d'interface illisible " + entreGuillemets(adresse)};
  } else {
    acces.base = (tls ? "https://" : "http://") + hoteJoignable(adresse);
  }
  // With TLS, the GUI's certificate is expected beside the configuration file, whichever transport
  // is used.
  if (tls) acces.certificat = dossierDe(fichier) + "/https-cert.pem";
  return acces;
}

std::variant<AccesSyncthing, Refus> lireFichierDeSyncthing(const std::string& fichier) {
  const std::string nom = "configuration de Syncthing " + entreGuillemets(fichier) + " : ";
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO; fstat then refuses anything
  // that is not a regular file.
  const Descripteur fd(::open(fichier.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valide()) {
    return Refus{nom + texteDeLErreur(errno) +
                 " (Syncthing est-il installé et lancé une première fois ? sinon, nommez sa "
                 "configuration avec --syncthing)"};
  }
  struct stat etat {};
  if (::fstat(fd.get(), &etat) != 0 || !S_ISREG(etat.st_mode)) {
    return Refus{nom + "ce n'est pas un fichier"};
  }
  // The size is checked before reading and again while reading, since the file can grow between
  // fstat and the reads.
  if (static_cast<std::size_t>(etat.st_size) > kTailleMax) return Refus{nom + "fichier trop grand"};
  std::string contenu;
  char morceau[65536];
  for (;;) {
    const ssize_t lus = ::read(fd.get(), morceau, sizeof morceau);
    if (lus < 0 && errno == EINTR) continue;
    if (lus < 0) return Refus{nom + texteDeLErreur(errno)};
    if (lus == 0) break;
    contenu.append(morceau, static_cast<std::size_t>(lus));
    if (contenu.size() > kTailleMax) return Refus{nom + "fichier trop grand"};
  }
  return lireAccesSyncthing(contenu, fichier);
}

std::string configurationDeSyncthingParDefaut(const std::string& maison, std::string_view xdgState,
                                              std::string_view xdgConfig) {
  const std::string etat = (xdgState.empty() ? maison + "/.local/state" : std::string(xdgState)) +
                           "/syncthing/config.xml";
  // The newer location wins only when a regular config.xml exists there. Otherwise the older path
  // is returned even if nothing is there, and reading it later produces the refusal.
  if (existe(etat)) return etat;
  return (xdgConfig.empty() ? maison + "/.config" : std::string(xdgConfig)) +
         "/syncthing/config.xml";
}

}  // namespace mirune
