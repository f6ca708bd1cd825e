/*
 * Runs two real Syncthing instances, confined to the loopback interface, for end-to-end tests.
 * PaireSyncthing::demarrer picks four free loopback ports, then generates each instance's home and
 * configures it to know the other and to share one folder. It launches both and waits until each
 * sees the other connected. Before any launch, ecartsALaBoucleLocale audits config.xml, and a
 * single deviation stops the launch. Each instance is reached through its REST interface, with the
 * access read back from its configuration, and is stopped with SIGTERM, then SIGKILL after a
 * delay.
 */
#include "app/bout_en_bout_syncthing/instances_syncthing.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include "platform/base/descripteur.h"

namespace mirune::essai {
namespace {

using namespace std::chrono_literals;

// The whole address must match, so only the IPv4 loopback with a numeric port is accepted.
const std::regex kAdresseLocale(R"(tcp://127\.0\.0\.1:[0-9]+)");

// Gives an empty string for a missing node, which the audit then treats as a deviation.
std::string texte(pugi::xml_node noeud) { return noeud.text().as_string(); }

// Reuses the first child with that name, or appends one, so a second call with the same name does
// not duplicate the element.
void poser(pugi::xml_node parent, const char* nom, const std::string& valeur) {
  pugi::xml_node noeud = parent.child(nom);
  if (!noeud) noeud = parent.append_child(nom);
  noeud.text().set(valeur.c_str());
}

// The environment every instance runs with.
std::vector<std::string> environnement(const std::string& home) {
  // HOME places Syncthing's files under the test's folder. The three ST variables stop upgrades,
  // the default folder and the restart monitor.
  return {"HOME=" + home,        "PATH=/usr/bin:/bin", "STNOUPGRADE=1",
          "STNODEFAULTFOLDER=1", "STNORESTART=1",      "LANG=C.UTF-8"};
}

}  // namespace

// Returns nothing when lo is the only interface. Otherwise it returns a message listing the
// others, for example "…: eth0".
std::optional<std::string> seulementLaBoucleLocale() {
  // The interfaces of this process's own network namespace (netlink), not /sys's.
  struct if_nameindex* interfaces = ::if_nameindex();
  if (interfaces == nullptr) return "interfaces réseau illisibles";
  std::string autres;
  // The array from if_nameindex ends with an entry whose index is 0.
  for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
    if (std::string_view(i->if_name) == "lo") continue;
    autres += (autres.empty() ? "" : ", ") + std::string(i->if_name);
  }
  ::if_freenameindex(interfaces);
  if (autres.empty()) return std::nullopt;
  return "interfaces réseau autres que lo : " + autres;
}

// An empty result means the configuration keeps to the loopback interface, and each entry names
// one deviation. A missing <options> element is reported, and the checks still run on its empty
// node, so they add their own deviations as well.
std::vector<std::string> ecartsALaBoucleLocale(std::string_view xml) {
  std::vector<std::string> ecarts;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return {"configuration illisible"};
  const pugi::xml_node configuration = document.child("configuration");
  const pugi::xml_node options = configuration.child("options");
  if (!options) ecarts.push_back("pas d'<options>");
  bool ecoute = false;
  for (pugi::xml_node adresse : options.children("listenAddress")) {
    ecoute = true;
    if (!std::regex_match(texte(adresse), kAdresseLocale)) {
      ecarts.push_back("listenAddress " + texte(adresse));
    }
  }
  if (!ecoute) ecarts.push_back("pas de listenAddress");
  for (const char* faux :
       {"globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled", "natEnabled",
        "crashReportingEnabled", "startBrowser", "announceLANAddresses"}) {
    // A missing option has empty text, so it counts as a deviation just like a wrong value.
    if (texte(options.child(faux)) != "false") {
      ecarts.push_back(std::string(faux) + " n'est pas false");
    }
  }
  if (texte(options.child("urAccepted")) != "-1") ecarts.push_back("urAccepted n'est pas -1");
  if (texte(options.child("autoUpgradeIntervalH")) != "0") {
    ecarts.push_back("autoUpgradeIntervalH n'est pas 0");
  }
  if (texte(options.child("stunKeepaliveStartS")) != "0") {
    ecarts.push_back("stunKeepaliveStartS n'est pas 0");
  }
  // Every device address, of the devices and of the defaults, anywhere in the file.
  for (const pugi::xpath_node trouve : document.select_nodes("//device/address")) {
    const std::string adresse = texte(trouve.node());
    if (!std::regex_match(adresse, kAdresseLocale))
      ecarts.push_back("adresse d'appareil " + adresse);
  }
  // Any element whose text is exactly "dynamic" is flagged, whatever its name.
  for (const pugi::xpath_node trouve : document.select_nodes("//*[text()='dynamic']")) {
    ecarts.push_back(std::string("« dynamic » dans <") + trouve.node().name() + ">");
  }
  const std::string gui = texte(configuration.child("gui").child("address"));
  if (!gui.starts_with("127.0.0.1:")) ecarts.push_back("interface sur " + gui);
  return ecarts;
}

// Binding to port 0 lets the kernel choose a port, and getsockname reads which one. Each socket
// stays open until the function returns, so the ports are distinct. Any failure gives an empty
// vector.
std::vector<int> portsLibres(std::size_t nombre) {
  std::vector<Descripteur> tenues;
  std::vector<int> ports;
  while (ports.size() < nombre) {
    Descripteur prise(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t taille = sizeof adresse;
    if (!prise.valide() ||
        ::bind(prise.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 ||
        ::getsockname(prise.get(), reinterpret_cast<sockaddr*>(&adresse), &taille) != 0) {
      return {};
    }
    ports.push_back(ntohs(adresse.sin_port));
    tenues.push_back(std::move(prise));
  }
  return ports;
}

std::variant<std::unique_ptr<InstanceSyncthing>, std::string> InstanceSyncthing::generer(
    Reglages reglages) {
  // The generation log sits beside the home folder and is truncated on each run.
  const std::string journal = reglages.home + ".generation.log";
  const Descripteur sortie(::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto lance = Processus::lancer(LancementDeProcessus{
      .programme = std::string(programmeSyncthing),
      .arguments = {std::string(programmeSyncthing), "-generate=" + reglages.home},
      .environnement = environnement(reglages.home),
      .redirections = {{1, sortie.get()}, {2, sortie.get()}},
  });
  if (auto* erreur = std::get_if<ErreurDeLancement>(&lance)) {
    return "syncthing -generate : lancement impossible (" + std::to_string(erreur->numero) + ")";
  }
  // A non-zero exit or a death by signal is reported with the log's path.
  const int statut = std::get<std::unique_ptr<Processus>>(lance)->attendreEtRecolter();
  if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
    return "syncthing -generate a échoué (voir " + journal + ")";
  }
  std::unique_ptr<InstanceSyncthing> instance(new InstanceSyncthing(std::move(reglages)));
  pugi::xml_document document;
  if (!document.load_file(instance->configuration().c_str())) return "config.xml illisible";
  // The id attribute of the first <device> in the generated file is taken as this instance's own
  // device id.
  instance->appareil_ = document.child("configuration").child("device").attribute("id").as_string();
  if (instance->appareil_.empty()) return "pas d'identifiant d'appareil dans config.xml";
  return instance;
}

InstanceSyncthing::~InstanceSyncthing() { arreter(); }

// Both instances must already be generated, because the other's device id and listening port are
// written here. The access used by rest() is read back from the saved file.
std::optional<std::string> InstanceSyncthing::configurer(const InstanceSyncthing& autre,
                                                         const std::string& id,
                                                         const std::string& dossier) {
  pugi::xml_document document;
  if (!document.load_file(configuration().c_str())) return "config.xml illisible";
  pugi::xml_node configuration = document.child("configuration");
  const std::string ecoute = "tcp://127.0.0.1:" + std::to_string(reglages_.portDEcoute);
  const std::string ecouteDeLAutre =
      "tcp://127.0.0.1:" + std::to_string(autre.reglages_.portDEcoute);

  pugi::xml_node options = configuration.child("options");
  while (options.child("listenAddress")) options.remove_child("listenAddress");
  options.prepend_child("listenAddress").text().set(ecoute.c_str());
  for (const char* faux :
       {"globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled", "natEnabled",
        "crashReportingEnabled", "startBrowser", "announceLANAddresses"}) {
    poser(options, faux, "false");
  }
  poser(options, "urAccepted", "-1");
  poser(options, "autoUpgradeIntervalH", "0");
  poser(options, "stunKeepaliveStartS", "0");
  poser(options, "reconnectionIntervalS", "1");
  // A limit is set only when envoiMaxKiB is positive, and limitBandwidthInLan extends it to
  // local-network connections.
  if (reglages_.envoiMaxKiB > 0) {
    poser(options, "maxSendKbps", std::to_string(reglages_.envoiMaxKiB));
    poser(options, "limitBandwidthInLan", "true");
  }
  pugi::xml_node gui = configuration.child("gui");
  gui.attribute("tls").set_value("false");
  poser(gui, "address", "127.0.0.1:" + std::to_string(reglages_.portDeLInterface));

  // Every address that says "dynamic" (this device's, the defaults') is made loopback.
  for (const pugi::xpath_node trouve : document.select_nodes("//device/address")) {
    trouve.node().text().set(ecoute.c_str());
  }
  // The other device is inserted after the first <device>, with the other's listening port as its
  // address, so each instance dials the other directly.
  pugi::xml_node appareil =
      configuration.insert_child_after("device", configuration.child("device"));
  appareil.append_attribute("id").set_value(autre.appareil_.c_str());
  appareil.append_attribute("name").set_value("autre");
  appareil.append_attribute("compression").set_value("metadata");
  appareil.append_attribute("introducer").set_value("false");
  appareil.append_child("address").text().set(ecouteDeLAutre.c_str());
  appareil.append_child("paused").text().set("false");

  // The folder is shared by both devices. It is rescanned hourly, and its watcher follows the
  // surveillance option.
  pugi::xml_node partage = configuration.prepend_child("folder");
  partage.append_attribute("id").set_value(id.c_str());
  partage.append_attribute("label").set_value("Partage");
  partage.append_attribute("path").set_value(dossier.c_str());
  partage.append_attribute("type").set_value("sendreceive");
  partage.append_attribute("rescanIntervalS").set_value("3600");
  partage.append_attribute("fsWatcherEnabled").set_value(reglages_.surveillance ? "true" : "false");
  partage.append_attribute("fsWatcherDelayS").set_value("1");
  // std::as_const gives both pointers the same type, const std::string*, so the initializer list
  // can be deduced.
  for (const std::string* membre : {&std::as_const(appareil_), &autre.appareil_}) {
    partage.append_child("device").append_attribute("id").set_value(membre->c_str());
  }
  // Without it, a folder added by hand keeps no conflict copy (the losing version is lost).
  partage.append_child("maxConflicts").text().set("10");
  if (!document.save_file(this->configuration().c_str())) return "config.xml non écrit";
  auto lu = lireFichierDeSyncthing(this->configuration());
  if (auto* refus = std::get_if<Refus>(&lu)) return refus->phrase;
  acces_ = std::get<AccesSyncthing>(lu);
  return std::nullopt;
}

std::optional<std::string> InstanceSyncthing::demarrer() {
  pugi::xml_document document;
  std::string xml;
  {
    std::FILE* fichier = std::fopen(configuration().c_str(), "rb");
    if (fichier == nullptr) return "config.xml absent";
    char morceau[4096];
    std::size_t lus = 0;
    while ((lus = std::fread(morceau, 1, sizeof morceau, fichier)) > 0) xml.append(morceau, lus);
    std::fclose(fichier);
  }
  // The audit runs on the file as it is just before launch, so changes made by the
  // avantLeDemarrage hook are audited too.
  const std::vector<std::string> ecarts = ecartsALaBoucleLocale(xml);
  if (!ecarts.empty()) return "configuration pas seulement en boucle locale : " + ecarts.front();

  const std::string journal = reglages_.home + ".log";
  // This log is opened in append mode, unlike the truncated generation log.
  const Descripteur sortie(
      ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  auto lance = Processus::lancer(LancementDeProcessus{
      .programme = std::string(programmeSyncthing),
      .arguments = {std::string(programmeSyncthing), "-home=" + reglages_.home, "-no-browser",
                    "-no-restart"},
      .environnement = environnement(reglages_.home),
      .redirections = {{0, Redirection::versNeant}, {1, sortie.get()}, {2, sortie.get()}},
  });
  if (auto* erreur = std::get_if<ErreurDeLancement>(&lance)) {
    return "syncthing : lancement impossible (" + std::to_string(erreur->numero) + ")";
  }
  processus_ = std::move(std::get<std::unique_ptr<Processus>>(lance));
  // Every 100ms for up to 30s, the loop fails at once if the process has ended and succeeds at the
  // first ping answered with status 200.
  const auto echeance = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < echeance) {
    if (processus_->fini()) return "syncthing s'est arrêté au démarrage (voir " + journal + ")";
    if (rest(ClientHttp::Methode::get, "/rest/system/ping")) return std::nullopt;
    std::this_thread::sleep_for(100ms);  // polling a process that gives no signal when ready
  }
  return "syncthing ne répond pas sur son interface (voir " + journal + ")";
}

void InstanceSyncthing::arreter() {
  // With no process this does nothing, and reset makes a second call do nothing too. The process
  // gets 20s to end after SIGTERM before SIGKILL, and is reaped either way.
  if (!processus_) return;
  processus_->signaler(SIGTERM);
  if (!processus_->attendreLaFin(std::chrono::steady_clock::now() + 20s)) {
    processus_->signaler(SIGKILL);
  }
  processus_->attendreEtRecolter();
  processus_.reset();
}

std::optional<std::string> InstanceSyncthing::rest(ClientHttp::Methode methode,
                                                   const std::string& chemin,
                                                   const std::string& corps) {
  auto reponse = client_.executer(methode, acces_, chemin, 30s, corps);
  const auto* lue = std::get_if<ClientHttp::Reponse>(&reponse);
  // A transport failure and any status other than 200 both give nothing, while a status-200 reply
  // with an empty body gives an empty string.
  if (lue == nullptr || lue->statut != 200) return std::nullopt;
  return lue->corps;
}

std::string InstanceSyncthing::finDuJournal() const {
  std::FILE* fichier = std::fopen((reglages_.home + ".log").c_str(), "rb");
  if (fichier == nullptr) return {};
  std::string texte;
  char morceau[4096];
  std::size_t lus = 0;
  while ((lus = std::fread(morceau, 1, sizeof morceau, fichier)) > 0) texte.append(morceau, lus);
  std::fclose(fichier);
  // Only the last 6000 bytes are kept, enough for a failure message; with no log the result is
  // empty.
  return texte.size() > 6000 ? texte.substr(texte.size() - 6000) : texte;
}

bool InstanceSyncthing::attendreLaConnexion(const InstanceSyncthing& autre,
                                            std::chrono::seconds delai) {
  return attendreLEvenement(
      [&](const EvenementSyncthing& e) {
        // DeviceConnected's data names the device as "id".
        return e.type == "DeviceConnected" && e.dossier == autre.appareil_;
      },
      delai);
}

bool InstanceSyncthing::attendreLEvenement(
    const std::function<bool(const EvenementSyncthing&)>& critere, std::chrono::seconds delai) {
  // The stream without a filter: Syncthing keeps its recent events from its start, so an
  // event that came before the call is seen at once, a later one ends the long poll.
  const auto echeance = std::chrono::steady_clock::now() + delai;
  // Starting from 0 returns every retained event, and each event seen moves depuis forward, so the
  // next poll asks only for newer ones. The deadline is checked only between polls of up to 5s
  // each. Any REST or parse failure ends the wait with false, without a retry.
  std::uint64_t depuis = 0;
  while (std::chrono::steady_clock::now() < echeance) {
    const auto corps =
        rest(ClientHttp::Methode::get, "/rest/events?timeout=5&since=" + std::to_string(depuis));
    if (!corps) return false;
    const auto evenements = lireEvenements(*corps);
    if (!evenements) return false;
    for (const EvenementSyncthing& evenement : *evenements) {
      if (critere(evenement)) return true;
      depuis = evenement.id;
    }
  }
  return false;
}

std::variant<PaireSyncthing, std::string> PaireSyncthing::demarrer(
    const std::string& dossier, const std::string& id, Options a, Options b,
    const std::function<void()>& avantLeDemarrage) {
  PaireSyncthing paire;
  // Four ports are needed, one for listening and one for the interface on each instance: a gets
  // ports 0 and 1, b gets ports 2 and 3.
  const std::vector<int> ports = portsLibres(4);
  if (ports.empty()) return "pas de port libre sur 127.0.0.1";
  std::size_t suivant = 0;
  for (auto [instance, nom, options] :
       {std::tuple(&paire.a, "a", a), std::tuple(&paire.b, "b", b)}) {
    const int ecoute = ports[suivant++];
    const int interface = ports[suivant++];
    auto generee = InstanceSyncthing::generer({.home = dossier + "/home-" + nom,
                                               .portDEcoute = ecoute,
                                               .portDeLInterface = interface,
                                               .surveillance = options.surveillance,
                                               .envoiMaxKiB = options.envoiMaxKiB});
    if (auto* raison = std::get_if<std::string>(&generee)) return *raison;
    *instance = std::move(std::get<std::unique_ptr<InstanceSyncthing>>(generee));
  }
  // The two synced folders are named a-<id> and b-<id> under the same parent.
  paire.dossierA = dossier + "/a-" + id;
  paire.dossierB = dossier + "/b-" + id;
  std::error_code erreur;
  std::filesystem::create_directories(paire.dossierA, erreur);
  std::filesystem::create_directories(paire.dossierB, erreur);
  if (erreur) return paire.dossierA + " : " + erreur.message();
  // Configuring starts only after both instances are generated, because each one writes the
  // other's device id.
  if (auto raison = paire.a->configurer(*paire.b, id, paire.dossierA)) return *raison;
  if (auto raison = paire.b->configurer(*paire.a, id, paire.dossierB)) return *raison;
  // The hook runs after configuration but before either launch.
  if (avantLeDemarrage) avantLeDemarrage();
  if (auto raison = paire.a->demarrer()) return "A : " + *raison;
  if (auto raison = paire.b->demarrer()) return "B : " + *raison;
  // The connection is checked in both directions, and a failure message includes the end of the
  // logs.
  if (!paire.a->attendreLaConnexion(*paire.b, 60s)) {
    return "A ne voit pas B :\n" + paire.a->finDuJournal() + paire.b->finDuJournal();
  }
  if (!paire.b->attendreLaConnexion(*paire.a, 60s)) {
    return "B ne voit pas A :\n" + paire.b->finDuJournal();
  }
  return paire;
}

std::vector<std::string> PaireSyncthing::ecarts() const {
  std::vector<std::string> tous;
  for (const InstanceSyncthing* instance : {a.get(), b.get()}) {
    // A pair that is only partly built can hold null instances, which are skipped.
    if (instance == nullptr) continue;
    std::ifstream fichier(instance->configuration(), std::ios::binary);
    std::stringstream contenu;
    contenu << fichier.rdbuf();
    for (std::string& ecart : ecartsALaBoucleLocale(contenu.str())) {
      tous.push_back(instance->configuration() + " : " + ecart);
    }
  }
  return tous;
}

}  // namespace mirune::essai
