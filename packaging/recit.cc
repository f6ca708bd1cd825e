/*
 * Two ways to tell the scenario's story. RecitSurTerminal writes each line straight to its stream,
 * numbering steps and holding diagnostics back until a failure unless bavard. RecitEnMemoire
 * appends every line to one text and copies diagnostics into a second, both read back by texte()
 * and diagnostics(). Every public method takes the lock before it touches the stream or the
 * buffers, so lines from several threads never mix within a line.
 */
#include "packaging/recit.h"

namespace mirune::demo {

// Called with the lock held. Flushing after each line makes it appear at once, even on a buffered
// stream.
void RecitSurTerminal::ecrire(const std::string& ligne) {
  std::fwrite(ligne.data(), 1, ligne.size(), flux_);
  std::fputc('\n', flux_);
  std::fflush(flux_);
}

void RecitSurTerminal::etape(std::string_view texte) {
  VerrouTenu tenu(verrou_);
  ecrire("");
  // The blank line sets steps apart. The counter starts at 0, so the first step prints as "1. ..."
  // and the next as "2. ...".
  ecrire(std::to_string(++etapes_) + ". " + std::string(texte));
}

void RecitSurTerminal::constat(std::string_view texte) {
  VerrouTenu tenu(verrou_);
  ecrire("   " + std::string(texte));
}

void RecitSurTerminal::journal(std::string_view niveau, std::string_view phrase) {
  VerrouTenu tenu(verrou_);
  ecrire(std::string(niveau == "erreur" ? "   [journal, erreur] " : "   [journal] ") +
         std::string(phrase));
}

void RecitSurTerminal::application(std::string_view ligne) {
  VerrouTenu tenu(verrou_);
  ecrire("   [Mirune] " + std::string(ligne));
}

void RecitSurTerminal::diagnostic(std::string_view source, std::string_view ligne) {
  VerrouTenu tenu(verrou_);
  const std::string texte = "   (" + std::string(source) + ") " + std::string(ligne);
  // When bavard, diagnostics go out as they come and nothing is kept for a failure.
  if (bavard_) {
    ecrire(texte);
  } else {
    diagnostics_ += texte + "\n";
  }
}

void RecitSurTerminal::echec(std::string_view texte) {
  VerrouTenu tenu(verrou_);
  ecrire("   ÉCHEC : " + std::string(texte));
  // Kept-back diagnostics are printed once, after the failure line, then cleared, so a later
  // failure shows only those that came after.
  if (!diagnostics_.empty()) {
    ecrire("   Sorties d'erreur des processus jusqu'ici :");
    std::fwrite(diagnostics_.data(), 1, diagnostics_.size(), flux_);
    std::fflush(flux_);
    diagnostics_.clear();
  }
}

void RecitEnMemoire::ajouter(std::string ligne) {
  VerrouTenu tenu(verrou_);
  texte_ += ligne;
  texte_.push_back('\n');
}

void RecitEnMemoire::etape(std::string_view texte) { ajouter("* " + std::string(texte)); }
void RecitEnMemoire::constat(std::string_view texte) { ajouter("  " + std::string(texte)); }
void RecitEnMemoire::journal(std::string_view niveau, std::string_view phrase) {
  ajouter("  [journal " + std::string(niveau) + "] " + std::string(phrase));
}
void RecitEnMemoire::application(std::string_view ligne) {
  ajouter("  [Mirune] " + std::string(ligne));
}
void RecitEnMemoire::diagnostic(std::string_view source, std::string_view ligne) {
  const std::string texte = "  (" + std::string(source) + ") " + std::string(ligne);
  // ajouter takes and releases the lock itself, so the lock is taken again for the second buffer;
  // another thread's line may fall between the two appends, but each buffer keeps its own order.
  ajouter(texte);
  VerrouTenu tenu(verrou_);
  diagnostics_ += texte;
  diagnostics_.push_back('\n');
}
void RecitEnMemoire::echec(std::string_view texte) { ajouter("  ÉCHEC : " + std::string(texte)); }

std::string RecitEnMemoire::texte() const {
  VerrouTenu tenu(verrou_);
  return texte_;
}

std::string RecitEnMemoire::diagnostics() const {
  VerrouTenu tenu(verrou_);
  return diagnostics_;
}

}  // namespace mirune::demo
