// Sorties: where the application's sentences go. Opened by the system (the extension
// launches it with its standard streams on /dev/null), nobody reads its terminal: each
// visible line is then also appended to "mirune.log" in the container, behind the local
// time it was written, and each error goes to "mirune.log" and to the systemd journal too.
//
//   visible line   standard output; "mirune.log"
//   error          "Mirune : <sentence>" on standard error and in "mirune.log"; the
//                  sentence in the journal at level error (SUBSYSTEM=cloud.mirune.bureau,
//                  CATEGORY=application), unless standard error already goes there
//
// Lines from several threads never mix. A closed output is ignored. Any thread may call
// once the log of the container is opened (the owner's thread opens it, before any other
// thread starts).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/descripteur.h"

namespace mirune {

// True when the systemd journal is there and standard error does not already go to it (as
// a service's does, which systemd tells through $JOURNAL_STREAM).
bool journalAPart();

class Sorties {
 public:
  struct Reglages {
    int sortie = 1;  // standard output
    int erreur = 2;  // standard error
    // Whether errors are written to the journal by the program itself.
    bool journal = journalAPart();
  };

  Sorties();
  explicit Sorties(Reglages reglages) : reglages_(reglages) {}

  // From now on, lines and errors are appended to "mirune.log" in `conteneur` too (mode
  // 0600); not when something else than a regular file has that name (never followed, and
  // a FIFO is never waited on).
  void ouvrirLeJournalDuConteneur(const std::string& conteneur);

  void annoncer(std::string ligne) const;
  // `suite`: more lines for the terminal only (the help after a refused command line).
  void signalerErreur(const std::string& phrase, std::string_view suite = {}) const;

 private:
  const Reglages reglages_;
  Descripteur journalDuConteneur_;
};

}  // namespace mirune
