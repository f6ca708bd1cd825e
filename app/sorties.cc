/*
 * Sends the application's lines and errors to standard output or error, to a "mirune.log" in the
 * container once opened, and, for errors, to the systemd journal when the settings ask for it.
 * Every write goes through `ecrireLigne`, whose single static lock keeps lines whole across
 * threads and outputs. `journalAPart`, the default for that setting, compares $JOURNAL_STREAM with
 * standard error's device and inode.
 */
#include "app/sorties.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "app/horodatage.h"
#include "platform/base/journal.h"
#include "platform/base/verrou.h"

namespace mirune {
namespace {

// Writes one whole line, one writer at a time across every output of the process.
void ecrireLigne(int fd, std::string ligne) {
  // One lock for every Sorties and every descriptor. The newline is appended before locking, so
  // the whole line goes out under it.
  static Verrou verrou;
  ligne.push_back('\n');
  VerrouTenu tenu(verrou);
  std::string_view reste = ligne;
  while (!reste.empty()) {
    const ssize_t ecrits = ::write(fd, reste.data(), reste.size());
    if (ecrits < 0 && errno == EINTR) continue;
    // A failed or zero-byte write drops the rest of the line without retrying.
    if (ecrits <= 0) return;
    reste.remove_prefix(static_cast<std::size_t>(ecrits));
  }
}

// $JOURNAL_STREAM is "<device>:<inode>" of the journal's stream that systemd gave the
// service as its standard output or error.
bool sortieErreurVaAuJournal() {
  const char* valeur = ::getenv("JOURNAL_STREAM");
  if (valeur == nullptr) return false;
  const std::string_view texte(valeur);
  const std::size_t deuxPoints = texte.find(':');
  if (deuxPoints == std::string_view::npos) return false;
  unsigned long long peripherique = 0;
  unsigned long long noeud = 0;
  const auto [finP, erreurP] =
      std::from_chars(texte.data(), texte.data() + deuxPoints, peripherique);
  const auto [finN, erreurN] =
      std::from_chars(texte.data() + deuxPoints + 1, texte.data() + texte.size(), noeud);
  if (erreurP != std::errc() || erreurN != std::errc()) return false;
  struct stat etat {};
  // A mismatch means standard error was redirected away from the stream systemd gave.
  return ::fstat(STDERR_FILENO, &etat) == 0 && etat.st_dev == peripherique && etat.st_ino == noeud;
}

}  // namespace

bool journalAPart() {
  return estUnePrise("/run/systemd/journal/socket") && !sortieErreurVaAuJournal();
}

Sorties::Sorties() : Sorties(Reglages{}) {}

void Sorties::ouvrirLeJournalDuConteneur(const std::string& conteneur) {
  const std::string chemin = conteneur + "/mirune.log";
  Descripteur journal(::open(
      chemin.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat etat {};
  if (!journal.valide() || ::fstat(journal.get(), &etat) != 0 || !S_ISREG(etat.st_mode)) return;
  journalDuConteneur_ = std::move(journal);
}

void Sorties::annoncer(std::string ligne) const {
  // The log gets the time-stamped copy and the terminal the plain line.
  if (journalDuConteneur_.valide()) ecrireLigne(journalDuConteneur_.get(), horodater(ligne));
  ecrireLigne(reglages_.sortie, std::move(ligne));
}

void Sorties::signalerErreur(const std::string& phrase, std::string_view suite) const {
  const std::string ligne = "Mirune : " + phrase;
  if (journalDuConteneur_.valide()) ecrireLigne(journalDuConteneur_.get(), horodater(ligne));
  // `suite` goes only to the terminal, never to the log or the journal.
  ecrireLigne(reglages_.erreur, suite.empty() ? ligne : ligne + "\n" + std::string(suite));
  if (reglages_.journal) {
    // Built once, on the first error that reaches here, and shared by every Sorties. Its
    // initialization is thread-safe as a function-local static.
    static const Journaliseur journal("cloud.mirune.bureau", "application");
    journal.ecrire(Niveau::erreur, phrase);
  }
}

}  // namespace mirune
