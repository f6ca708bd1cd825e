// Real Syncthing instances for the end-to-end tests, each with a throwaway home, that
// talk over the loopback interface only and never to any other address.
//
// Two safety layers, both required: the tests run in a private network namespace that
// has only the loopback interface (reseau_isole.sh; `seulementLaBoucleLocale` checks it
// before anything starts), and each configuration is made loopback-only before the first
// start and checked again while the instance runs (`ecartsALaBoucleLocale`): listen and
// device addresses tcp://127.0.0.1:<port> (never "dynamic"), the GUI on 127.0.0.1,
// global and local discovery, relays, NAT traversal, STUN, usage and crash reporting and
// automatic upgrades all off; the environment adds STNOUPGRADE=1 and STNODEFAULTFOLDER=1.
//
// Owned by one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/client_http.h"
#include "app/configuration_syncthing.h"
#include "app/reponses_syncthing.h"
#include "platform/base/processus.h"

namespace mirune::essai {

inline constexpr std::string_view programmeSyncthing = "/usr/bin/syncthing";

// Nothing when the only network interface is loopback; otherwise what else there is.
std::optional<std::string> seulementLaBoucleLocale();

// What in a config.xml differs from a loopback-only configuration (empty: nothing).
std::vector<std::string> ecartsALaBoucleLocale(std::string_view xml);

class InstanceSyncthing {
 public:
  struct Reglages {
    std::string home;     // made by -generate
    int portDEcoute = 0;  // sync protocol, on 127.0.0.1
    int portDeLInterface = 0;
    bool surveillance = true;  // the folder's file-system watcher
    int envoiMaxKiB = 0;       // bandwidth limit of what it sends (0: none)
  };

  // Generates the home and its identity. The reason when it cannot.
  static std::variant<std::unique_ptr<InstanceSyncthing>, std::string> generer(Reglages reglages);
  ~InstanceSyncthing();

  const std::string& appareil() const { return appareil_; }
  std::string configuration() const { return reglages_.home + "/config.xml"; }
  const AccesSyncthing& acces() const { return acces_; }

  // Writes the loopback-only configuration, with `autre` as the only other device and the
  // folder `id` at `dossier` shared with it. The reason when it cannot.
  std::optional<std::string> configurer(const InstanceSyncthing& autre, const std::string& id,
                                        const std::string& dossier);
  // Starts it, after checking its configuration, and waits for its REST interface.
  std::optional<std::string> demarrer();
  // SIGTERM, then waits for its end.
  void arreter();

  // One REST call with its API key: the body on 200, nothing otherwise.
  std::optional<std::string> rest(ClientHttp::Methode methode, const std::string& chemin,
                                  const std::string& corps = {});
  // The end of its log (its standard output and error), for a failure's message.
  std::string finDuJournal() const;
  // Waits until the other device is connected.
  bool attendreLaConnexion(const InstanceSyncthing& autre, std::chrono::seconds delai);
  // Waits for an event, since its start, for which `critere` holds.
  bool attendreLEvenement(const std::function<bool(const EvenementSyncthing&)>& critere,
                          std::chrono::seconds delai);

 private:
  explicit InstanceSyncthing(Reglages reglages) : reglages_(std::move(reglages)) {}

  const Reglages reglages_;
  std::string appareil_;
  AccesSyncthing acces_;
  ClientHttp client_;
  std::unique_ptr<Processus> processus_;
};

// `nombre` free TCP ports on 127.0.0.1, all different: each stays bound until all are
// found, since a port just released may be given again by the next bind. Empty when the
// ports cannot be had.
std::vector<int> portsLibres(std::size_t nombre);

// Two instances, A and B, with throwaway homes in a folder, sharing one folder (A's copy
// at <folder>/a-<id>, B's at <folder>/b-<id>), started and connected to each other.
struct PaireSyncthing {
  struct Options {
    bool surveillance = true;  // the shared folder's file-system watcher
    int envoiMaxKiB = 0;       // bandwidth limit of what it sends (0: none)
  };

  // `avantLeDemarrage`, when given, is called once both copies of the folder exist and
  // before either instance starts. The reason when it cannot.
  static std::variant<PaireSyncthing, std::string> demarrer(
      const std::string& dossier, const std::string& id, Options a, Options b,
      const std::function<void()>& avantLeDemarrage = {});

  // What in either configuration, as Syncthing keeps it while running, differs from a
  // loopback-only configuration (empty: nothing).
  std::vector<std::string> ecarts() const;

  std::unique_ptr<InstanceSyncthing> a;
  std::unique_ptr<InstanceSyncthing> b;
  std::string dossierA;
  std::string dossierB;
};

}  // namespace mirune::essai
