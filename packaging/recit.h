// Recit: where the scenario tells what happens, as it happens: each step, the log
// sentences of the extension, the lines of the application, and what went wrong. The
// demo prints it on the terminal; the tests keep it to show with a failure.
//
// Any thread may call (the scenario's own, and the readers of the processes' outputs);
// implementations serialise what they write.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/base/verrou.h"

namespace mirune::demo {

class Recit {
 public:
  virtual ~Recit() = default;
  // A step of the scenario begins ("L'application démarre sur le dossier...").
  virtual void etape(std::string_view texte) = 0;
  // A fact seen during a step (a badge, a menu, a process that ended).
  virtual void constat(std::string_view texte) = 0;
  // A sentence the extension logged (niveau "defaut" or "erreur").
  virtual void journal(std::string_view niveau, std::string_view phrase) = 0;
  // A line of the application (from its log in the container).
  virtual void application(std::string_view ligne) = 0;
  // A line a process wrote on its error output.
  virtual void diagnostic(std::string_view source, std::string_view ligne) = 0;
  // Something expected was not seen, or went wrong.
  virtual void echec(std::string_view texte) = 0;
};

// The story on a terminal: steps numbered, the rest indented. Diagnostics are kept back
// unless `bavard` (the extension's log also reaches its error output when there is no
// system journal: shown once is enough), but shown with a failure.
class RecitSurTerminal final : public Recit {
 public:
  explicit RecitSurTerminal(std::FILE* flux, bool bavard = false) : flux_(flux), bavard_(bavard) {}
  void etape(std::string_view texte) override;
  void constat(std::string_view texte) override;
  void journal(std::string_view niveau, std::string_view phrase) override;
  void application(std::string_view ligne) override;
  void diagnostic(std::string_view source, std::string_view ligne) override;
  void echec(std::string_view texte) override;

 private:
  void ecrire(const std::string& ligne) REQUIRES(verrou_);

  std::FILE* const flux_;
  const bool bavard_;
  Verrou verrou_;
  int etapes_ GUARDED_BY(verrou_) = 0;
  std::string diagnostics_ GUARDED_BY(verrou_);  // kept back for a failure
};

// The whole story as text, for a test's failure message.
class RecitEnMemoire final : public Recit {
 public:
  void etape(std::string_view texte) override;
  void constat(std::string_view texte) override;
  void journal(std::string_view niveau, std::string_view phrase) override;
  void application(std::string_view ligne) override;
  void diagnostic(std::string_view source, std::string_view ligne) override;
  void echec(std::string_view texte) override;

  std::string texte() const;
  // Every diagnostic line, in order, each with its source.
  std::string diagnostics() const;

 private:
  void ajouter(std::string ligne);

  mutable Verrou verrou_;
  std::string texte_ GUARDED_BY(verrou_);
  std::string diagnostics_ GUARDED_BY(verrou_);
};

}  // namespace mirune::demo
