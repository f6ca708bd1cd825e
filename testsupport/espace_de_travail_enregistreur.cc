/*
 * Records every call under verrou_, then either keeps its completion in retenues_ or runs it at
 * once on a thread kept in fils_. terminer() takes the held completions and runs them on a new
 * thread that it joins. completer() counts each return and wakes the waiters through changement_.
 * The attendre methods wait on that condition until a deadline.
 */
#include "testsupport/espace_de_travail_enregistreur.h"

#include <utility>

namespace mirune::test {

// Threads are moved out under the lock and joined without it, because completer() takes verrou_ to
// count; joining while holding it would deadlock.
EspaceDeTravailEnregistreur::~EspaceDeTravailEnregistreur() {
  std::vector<std::thread> fils;
  {
    VerrouTenu tenu(verrou_);
    fils = std::move(fils_);
  }
  for (std::thread& fil : fils) fil.join();
}

void EspaceDeTravailEnregistreur::openApplication(const std::string& chemin,
                                                  const NSWorkspaceOpenConfiguration& configuration,
                                                  CompletionDOuverture completion) {
  VerrouTenu tenu(verrou_);
  // Recorded before anything else, so attendreOuvertures sees held calls too.
  ouvertures_.push_back({chemin, configuration});
  if (aussitot_) {
    std::vector<CompletionDOuverture> une;
    une.push_back(std::move(completion));
    // One thread per at-once call. The outcome is copied from *aussitot_ at call time. std::ref
    // passes the object itself, since std::thread copies its arguments.
    fils_.emplace_back(&EspaceDeTravailEnregistreur::completer, std::move(une), *aussitot_,
                       VoieDOuverture::executable, std::ref(*this));
  } else {
    retenues_.push_back(std::move(completion));
  }
  changement_.reveillerTous();
}

void EspaceDeTravailEnregistreur::completerAussitot(IssueDOuverture issue) {
  VerrouTenu tenu(verrou_);
  aussitot_ = std::move(issue);
}

std::size_t EspaceDeTravailEnregistreur::terminer(IssueDOuverture issue, VoieDOuverture voie) {
  std::vector<CompletionDOuverture> completions;
  {
    VerrouTenu tenu(verrou_);
    // Taken under the lock, then cleared so the moved-from vector is surely empty; calls arriving
    // later are held until the next terminer().
    completions = std::move(retenues_);
    retenues_.clear();
  }
  const std::size_t nombre = completions.size();
  // The new thread is joined at once: completions never run on the caller's thread, yet every one
  // has returned before the count is given.
  std::thread(&EspaceDeTravailEnregistreur::completer, std::move(completions), std::move(issue),
              voie, std::ref(*this))
      .join();
  return nombre;
}

void EspaceDeTravailEnregistreur::completer(std::vector<CompletionDOuverture> completions,
                                            const IssueDOuverture& issue, VoieDOuverture voie,
                                            EspaceDeTravailEnregistreur& espace) {
  for (CompletionDOuverture& completion : completions) {
    completion(issue, voie);
    completion = CompletionDOuverture();  // its captures go before it counts as returned
    // The lock is taken only to count, after the completion has run without it.
    VerrouTenu tenu(espace.verrou_);
    ++espace.rendues_;
    espace.changement_.reveillerTous();
  }
}

std::vector<EspaceDeTravailEnregistreur::Ouverture> EspaceDeTravailEnregistreur::ouvertures()
    const {
  VerrouTenu tenu(verrou_);
  return ouvertures_;
}

std::size_t EspaceDeTravailEnregistreur::completionsRendues() const {
  VerrouTenu tenu(verrou_);
  return rendues_;
}

bool EspaceDeTravailEnregistreur::attendreOuvertures(std::size_t nombre, Duree limite) const {
  // The deadline is fixed once, so wakeups that do not meet the condition do not extend the wait.
  const auto echeance = std::chrono::steady_clock::now() + limite;
  VerrouTenu tenu(verrou_);
  while (ouvertures_.size() < nombre) {
    // The loop leaves only when the count is reached, or when the wait failed and the deadline has
    // passed; the count is then checked one last time.
    if (!changement_.attendreJusqua(verrou_, echeance) &&
        std::chrono::steady_clock::now() >= echeance) {
      return ouvertures_.size() >= nombre;
    }
  }
  return true;
}

bool EspaceDeTravailEnregistreur::attendreCompletions(std::size_t nombre, Duree limite) const {
  const auto echeance = std::chrono::steady_clock::now() + limite;
  VerrouTenu tenu(verrou_);
  while (rendues_ < nombre) {
    if (!changement_.attendreJusqua(verrou_, echeance) &&
        std::chrono::steady_clock::now() >= echeance) {
      return rendues_ >= nombre;
    }
  }
  return true;
}

}  // namespace mirune::test
