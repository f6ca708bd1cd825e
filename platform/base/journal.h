// The system log: one Journaliseur per subsystem and category, two levels. Sentences go
// to the process-wide sink (the systemd journal when its socket exists, otherwise one
// line on standard error), written from a dedicated thread through a bounded queue so
// that a caller never blocks; on overflow entries are dropped and counted.
//
// Any thread may log. Tests replace the sink with a capture that records each entry
// (testsupport/journal_capture.h); replacing it while other threads log is safe: each entry
// goes whole to the old sink or to the new one.
//
// The production sink lives as long as the process (it is never destroyed, so that
// logging during static destruction is harmless); its thread never keeps the process
// from exiting, and what is queued at exit is written within a short bounded time.
#pragma once

#include <array>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/objet_du_processus.h"

namespace mirune {

enum class Niveau { defaut, erreur };

struct Entree {
  Niveau niveau;
  std::string sousSysteme;
  std::string categorie;
  std::string phrase;

  friend bool operator==(const Entree&, const Entree&) = default;
};

std::ostream& operator<<(std::ostream& flux, Niveau niveau);
std::ostream& operator<<(std::ostream& flux, const Entree& entree);

class Puits {  // where entries go
 public:
  virtual ~Puits() = default;
  virtual void ecrire(Entree entree) = 0;  // must not block; called from any thread
};

// The process-wide sink: the production one (PuitsAsynchrone writing to the system)
// unless replaced; each entry holds the sink in force for the time of its write.
ObjetDuProcessus<Puits>& puitsDuProcessus();
// Waits until every entry handed to the production sink so far has been written, for at
// most `limite`; true when they all were. An ordinary exit does this by itself; a process
// that ends without running its exit handlers (_exit) calls it first.
bool viderLeJournal(std::chrono::steady_clock::duration limite);

class Journaliseur {
 public:
  Journaliseur(std::string sousSysteme, std::string categorie);
  void ecrire(Niveau niveau, std::string phrase) const;
  const std::string& sousSysteme() const { return sousSysteme_; }
  const std::string& categorie() const { return categorie_; }

 private:
  std::string sousSysteme_;
  std::string categorie_;
};

// ---- Sentences -------------------------------------------------------------------------

// The integers a sentence takes: any integer type, but not bool nor the character types.
template <typename T>
concept EntierDePhrase = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                         !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                         !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// One value of a sentence: a text, or an integer written in decimal. Any other type (a
// double, a bool, a char) is refused at compile time.
class ArgumentDePhrase {
 public:
  ArgumentDePhrase(std::string_view texte) : texte_(texte) {}    // NOLINT: implicit on purpose
  ArgumentDePhrase(const std::string& texte) : texte_(texte) {}  // NOLINT
  ArgumentDePhrase(const char* texte)  // NOLINT: a null pointer is written "(null)"
      : texte_(texte != nullptr ? std::string_view(texte) : std::string_view("(null)")) {}
  template <EntierDePhrase Entier>
  ArgumentDePhrase(Entier valeur) {  // NOLINT
    const auto fin = std::to_chars(chiffres_.data(), chiffres_.data() + chiffres_.size(), valeur);
    longueur_ = static_cast<std::size_t>(fin.ptr - chiffres_.data());
  }

  std::string_view texte() const {
    return longueur_ > 0 ? std::string_view(chiffres_.data(), longueur_) : texte_;
  }

 private:
  std::string_view texte_;
  std::array<char, 24> chiffres_{};  // the longest 64-bit integer is 20 digits and a sign
  std::size_t longueur_ = 0;
};

// Replaces each "%{public}s" and "%{public}ld" of `modele`, in order, by the text of the next
// value; everything else is copied as it is. A placeholder left without a value stays as
// it is; values beyond the placeholders are ignored.
std::string assemblerPhrase(std::string_view modele, std::span<const ArgumentDePhrase> valeurs);

// phrase("extension %{public}s lancée : %{public}ld dossier(s)", "1.0", 3)
//   == "extension 1.0 lancée : 3 dossier(s)"
template <typename... Valeurs>
std::string phrase(std::string_view modele, const Valeurs&... valeurs) {
  const std::array<ArgumentDePhrase, sizeof...(Valeurs)> arguments{ArgumentDePhrase(valeurs)...};
  return assemblerPhrase(modele, arguments);
}

// ---- The production sink and its pieces ---------------------------------------------------

// The syslog priority of a level: LOG_NOTICE for the default level, LOG_ERR for errors.
int prioriteSyslog(Niveau niveau);

// The line written on standard error without a journal:
// "<5>cloud.mirune.bureau.finder/finder: message\n", the priority first for systemd, which
// reads it when it collects a service's standard error; without `avecPriorite` (a person
// reads a terminal) "cloud.mirune.bureau.finder/finder: message\n". Line breaks inside the
// sentence become spaces, so that one entry stays one line.
std::string ligneSortieErreur(const Entree& entree, bool avecPriorite = true);

// True when `chemin` names a Unix-domain socket (journald's is /run/systemd/journal/socket).
bool estUnePrise(const char* chemin);

// Writes one entry where it belongs. Called from the sink's thread only; may block.
class Ecrivain {
 public:
  virtual ~Ecrivain() = default;
  virtual void ecrire(const Entree& entree) = 0;
};

// The journal (sd_journal_send with MESSAGE, PRIORITY, SUBSYSTEM, CATEGORY) when its
// socket exists, otherwise standard error; an entry the journal refuses goes to standard
// error too.
std::unique_ptr<Ecrivain> ecrivainDuSysteme();
// Writes ligneSortieErreur of each entry to `fd`, which it does not own: with the priority
// unless `fd` is a terminal (as it is when created).
std::unique_ptr<Ecrivain> ecrivainVersDescripteur(int fd);

// A sink that hands entries to an Ecrivain on a thread of its own, through a queue of at
// most `capacite` entries. ecrire never waits for the writer: when the queue is full the
// entry is dropped and counted in perdues().
class PuitsAsynchrone final : public Puits {
 public:
  static constexpr std::size_t capaciteParDefaut = 1024;
  // How long the destructor lets the thread write what is queued.
  static constexpr std::chrono::milliseconds delaiDeVidange{250};

  explicit PuitsAsynchrone(std::unique_ptr<Ecrivain> ecrivain,
                           std::size_t capacite = capaciteParDefaut);
  // Lets the thread write what is queued for at most delaiDeVidange, then leaves it: a
  // writer that blocks (a journal that stopped reading) never holds the caller.
  ~PuitsAsynchrone() override;
  PuitsAsynchrone(const PuitsAsynchrone&) = delete;
  PuitsAsynchrone& operator=(const PuitsAsynchrone&) = delete;

  void ecrire(Entree entree) override;
  // Entries dropped so far because the queue was full (or the sink was going away).
  std::uint64_t perdues() const;
  // Waits until every entry queued so far has been written, for at most `limite`; true
  // when they all were.
  bool vider(std::chrono::steady_clock::duration limite);

 private:
  struct Etat;
  std::shared_ptr<Etat> etat_;  // shared with the thread, which may outlive the sink
  std::thread fil_;
};

}  // namespace mirune
