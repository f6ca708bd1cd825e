#include "platform/base/journal.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <utility>

#include "platform/base/fil.h"
#include "platform/base/verrou.h"

namespace mirune {

// ---- Entries and the process-wide sink ------------------------------------------------------

std::ostream& operator<<(std::ostream& flux, Niveau niveau) {
  return flux << (niveau == Niveau::erreur ? "erreur" : "defaut");
}

std::ostream& operator<<(std::ostream& flux, const Entree& entree) {
  return flux << "{" << entree.niveau << " " << entree.sousSysteme << "/" << entree.categorie
              << ": \"" << entree.phrase << "\"}";
}

namespace {

constexpr const char* priseDuJournal = "/run/systemd/journal/socket";

// The production sink, made at the first entry that needs it. What is queued at exit gets
// a short time to be written.
std::shared_ptr<Puits> creerLePuitsDeProduction() {
  auto puits = std::make_shared<PuitsAsynchrone>(ecrivainDuSysteme());
  std::atexit([] { (void)viderLeJournal(PuitsAsynchrone::delaiDeVidange); });
  return puits;
}

}  // namespace

ObjetDuProcessus<Puits>& puitsDuProcessus() {
  static auto& objet = *new ObjetDuProcessus<Puits>(&creerLePuitsDeProduction);
  return objet;
}

bool viderLeJournal(std::chrono::steady_clock::duration limite) {
  return std::static_pointer_cast<PuitsAsynchrone>(puitsDuProcessus().production())->vider(limite);
}

Journaliseur::Journaliseur(std::string sousSysteme, std::string categorie)
    : sousSysteme_(std::move(sousSysteme)), categorie_(std::move(categorie)) {}

void Journaliseur::ecrire(Niveau niveau, std::string phrase) const {
  puitsDuProcessus().actuel()->ecrire(Entree{niveau, sousSysteme_, categorie_, std::move(phrase)});
}

// ---- Sentences ------------------------------------------------------------------------------

std::string assemblerPhrase(std::string_view modele, std::span<const ArgumentDePhrase> valeurs) {
  static constexpr std::string_view marqueTexte = "%{public}s";
  static constexpr std::string_view marqueEntier = "%{public}ld";
  std::string resultat;
  resultat.reserve(modele.size() + 16 * valeurs.size());
  std::size_t suivante = 0;
  for (;;) {
    const std::size_t pourcent = modele.find('%');
    resultat.append(modele.substr(0, pourcent));
    if (pourcent == std::string_view::npos) break;
    modele.remove_prefix(pourcent);
    std::size_t marque = 0;
    if (modele.starts_with(marqueTexte)) {
      marque = marqueTexte.size();
    } else if (modele.starts_with(marqueEntier)) {
      marque = marqueEntier.size();
    }
    if (marque == 0 || suivante == valeurs.size()) {
      resultat.push_back('%');
      modele.remove_prefix(1);
      continue;
    }
    resultat.append(valeurs[suivante++].texte());
    modele.remove_prefix(marque);
  }
  return resultat;
}

// ---- Writers --------------------------------------------------------------------------------

int prioriteSyslog(Niveau niveau) { return niveau == Niveau::erreur ? LOG_ERR : LOG_NOTICE; }

std::string ligneSortieErreur(const Entree& entree, bool avecPriorite) {
  std::string ligne =
      avecPriorite ? "<" + std::to_string(prioriteSyslog(entree.niveau)) + ">" : std::string();
  ligne.append(entree.sousSysteme).append("/").append(entree.categorie).append(": ");
  const std::size_t debut = ligne.size();
  ligne.append(entree.phrase);
  for (std::size_t i = debut; i < ligne.size(); ++i) {
    if (ligne[i] == '\n' || ligne[i] == '\r') ligne[i] = ' ';
  }
  ligne.push_back('\n');
  return ligne;
}

bool estUnePrise(const char* chemin) {
  struct stat etat {};
  return ::stat(chemin, &etat) == 0 && S_ISSOCK(etat.st_mode);
}

namespace {

// Writes the whole line; gives up on an error other than an interruption (a closed or
// full standard error leaves nothing better to do with a log line).
void ecrireTout(int fd, std::string_view ligne) {
  while (!ligne.empty()) {
    const ssize_t ecrits = ::write(fd, ligne.data(), ligne.size());
    if (ecrits < 0) {
      if (errno == EINTR) continue;
      return;
    }
    ligne.remove_prefix(static_cast<std::size_t>(ecrits));
  }
}

class EcrivainDescripteur final : public Ecrivain {
 public:
  explicit EcrivainDescripteur(int fd) : fd_(fd), avecPriorite_(::isatty(fd) == 0) {}
  void ecrire(const Entree& entree) override {
    ecrireTout(fd_, ligneSortieErreur(entree, avecPriorite_));
  }

 private:
  const int fd_;
  const bool avecPriorite_;  // false on a terminal, where a person reads the lines
};

class EcrivainJournal final : public Ecrivain {
 public:
  void ecrire(const Entree& entree) override {
    const int resultat =
        sd_journal_send("MESSAGE=%s", entree.phrase.c_str(), "PRIORITY=%i",
                        prioriteSyslog(entree.niveau), "SUBSYSTEM=%s", entree.sousSysteme.c_str(),
                        "CATEGORY=%s", entree.categorie.c_str(), static_cast<const char*>(nullptr));
    if (resultat < 0) secours_.ecrire(entree);
  }

 private:
  EcrivainDescripteur secours_{STDERR_FILENO};
};

}  // namespace

std::unique_ptr<Ecrivain> ecrivainDuSysteme() {
  if (estUnePrise(priseDuJournal)) return std::make_unique<EcrivainJournal>();
  return ecrivainVersDescripteur(STDERR_FILENO);
}

std::unique_ptr<Ecrivain> ecrivainVersDescripteur(int fd) {
  return std::make_unique<EcrivainDescripteur>(fd);
}

// ---- The asynchronous sink -------------------------------------------------------------------

struct PuitsAsynchrone::Etat {
  Etat(std::unique_ptr<Ecrivain> e, std::size_t c) : ecrivain(std::move(e)), capacite(c) {}

  // The body of the sink's thread: writes entries in order until told to stop, and then
  // what is still queued.
  void travailler() EXCLUDES(verrou) {
    nommerLeFilCourant("cloud.mirune.journal");
    // A standard error whose reader went away must give EPIPE here, not kill the process.
    sigset_t tubeCasse;
    sigemptyset(&tubeCasse);
    sigaddset(&tubeCasse, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &tubeCasse, nullptr);

    verrou.prendre();
    for (;;) {
      while (attente.empty() && !arret) travail.attendre(verrou);
      if (attente.empty()) break;
      Entree entree = std::move(attente.front());
      attente.pop_front();
      enEcriture = true;
      verrou.rendre();
      ecrivain->ecrire(entree);
      verrou.prendre();
      enEcriture = false;
      if (attente.empty()) ecrit.reveillerTous();
    }
    fini = true;
    ecrit.reveillerTous();
    verrou.rendre();
  }

  // Queues the entry, or drops and counts it when the queue is full or the sink stopping.
  void deposer(Entree& entree) EXCLUDES(verrou) {
    VerrouTenu tenu(verrou);
    if (arret || attente.size() >= capacite) {
      ++perdues;
      return;
    }
    attente.push_back(std::move(entree));
    travail.reveillerUn();
  }

  std::uint64_t nombreDePerdues() EXCLUDES(verrou) {
    VerrouTenu tenu(verrou);
    return perdues;
  }

  // True once everything queued has been written, false when the deadline came first.
  bool attendreQueToutSoitEcrit(std::chrono::steady_clock::time_point echeance) EXCLUDES(verrou) {
    VerrouTenu tenu(verrou);
    while (!fini && (enEcriture || !attente.empty())) {
      if (std::chrono::steady_clock::now() >= echeance) return false;
      ecrit.attendreJusqua(verrou, echeance);
    }
    return true;
  }

  // Tells the thread to stop once the queue is written; true when it has ended before
  // the deadline.
  bool arreter(std::chrono::steady_clock::time_point echeance) EXCLUDES(verrou) {
    VerrouTenu tenu(verrou);
    arret = true;
    travail.reveillerUn();
    while (!fini) {
      if (std::chrono::steady_clock::now() >= echeance) return false;
      ecrit.attendreJusqua(verrou, echeance);
    }
    return true;
  }

  const std::unique_ptr<Ecrivain> ecrivain;  // used by the thread alone
  const std::size_t capacite;

  Verrou verrou;
  Condition travail;  // an entry was queued, or the sink is stopping
  Condition ecrit;    // the queue became empty, or the thread ended
  std::deque<Entree> attente GUARDED_BY(verrou);
  bool enEcriture GUARDED_BY(verrou) = false;
  bool arret GUARDED_BY(verrou) = false;
  bool fini GUARDED_BY(verrou) = false;
  std::uint64_t perdues GUARDED_BY(verrou) = 0;
};

PuitsAsynchrone::PuitsAsynchrone(std::unique_ptr<Ecrivain> ecrivain, std::size_t capacite)
    : etat_(std::make_shared<Etat>(std::move(ecrivain), capacite)) {
  fil_ = std::thread([etat = etat_] { etat->travailler(); });
}

PuitsAsynchrone::~PuitsAsynchrone() {
  if (etat_->arreter(std::chrono::steady_clock::now() + delaiDeVidange)) {
    fil_.join();
  } else {
    // Its writer is stuck; the thread holds the state and ends by itself if it returns.
    fil_.detach();
  }
}

void PuitsAsynchrone::ecrire(Entree entree) { etat_->deposer(entree); }

std::uint64_t PuitsAsynchrone::perdues() const { return etat_->nombreDePerdues(); }

bool PuitsAsynchrone::vider(std::chrono::steady_clock::duration limite) {
  const auto maintenant = std::chrono::steady_clock::now();
  const auto echeance = limite >= std::chrono::steady_clock::time_point::max() - maintenant
                            ? std::chrono::steady_clock::time_point::max()
                            : maintenant + limite;
  return etat_->attendreQueToutSoitEcrit(echeance);
}

}  // namespace mirune
