// ObjetDuProcessus<T>: one replaceable process-wide object (the Finder's controller, the
// main bundle, the log's sink, the workspace...). Readers get the object in force: the
// replacement when there is one, otherwise the production default, made by the factory
// at the first read that needs it, once. Tests (or a host that serves the extension)
// put their own in force for the life of a scope with a Remplacement, which puts the
// previous one back when it goes.
//
// Any thread may read and replace, concurrently. A reader holds what it was given for as
// long as it keeps the shared_ptr, even when it is replaced meanwhile; the replaced
// object is released outside the lock. An ObjetDuProcessus is never destroyed (its
// destructor is deleted: make it with new), nor is its production default, so that a
// thread still running at exit, or code run during static destruction, can still read it.
// The usual shape, in the .cc that owns the kind of object:
//
//   ObjetDuProcessus<Puits>& puitsDuProcessus() {
//     static auto& objet = *new ObjetDuProcessus<Puits>(&creerLePuitsDeProduction);
//     return objet;
//   }
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "platform/base/annotations.h"
#include "platform/base/verrou.h"

namespace mirune {

template <typename T>
class ObjetDuProcessus {
 public:
  using Fabrique = std::shared_ptr<T> (*)();

  explicit ObjetDuProcessus(Fabrique fabrique) : fabrique_(fabrique) {}
  ~ObjetDuProcessus() = delete;
  ObjetDuProcessus(const ObjetDuProcessus&) = delete;
  ObjetDuProcessus& operator=(const ObjetDuProcessus&) = delete;

  // The replacement in force, otherwise the production default.
  std::shared_ptr<T> actuel() {
    {
      VerrouTenu tenu(verrou_);
      if (remplacant_) return remplacant_;
    }
    return production();
  }

  // The production default, made at the first call. The factory runs outside the lock
  // of the replacements, once, even when several threads ask at the same time.
  std::shared_ptr<T> production() {
    std::call_once(productionFaite_, [this] { production_ = fabrique_(); });
    return production_;
  }

  // Puts `remplacant` in force for the life of the scope (nullptr: the production
  // default), then the replacement it found. Scopes nest: each puts back what it found.
  class Remplacement {
   public:
    Remplacement(ObjetDuProcessus& objet, std::shared_ptr<T> remplacant)
        : objet_(objet), precedent_(objet.echanger(std::move(remplacant))) {}
    ~Remplacement() { objet_.echanger(std::move(precedent_)); }
    Remplacement(const Remplacement&) = delete;
    Remplacement& operator=(const Remplacement&) = delete;

   private:
    ObjetDuProcessus& objet_;
    std::shared_ptr<T> precedent_;
  };

 private:
  // Gives the replacement that was in force; the caller releases it, without the lock.
  std::shared_ptr<T> echanger(std::shared_ptr<T> remplacant) {
    VerrouTenu tenu(verrou_);
    remplacant_.swap(remplacant);
    return remplacant;
  }

  const Fabrique fabrique_;
  std::once_flag productionFaite_;
  std::shared_ptr<T> production_;  // written once, under productionFaite_
  Verrou verrou_;
  std::shared_ptr<T> remplacant_ GUARDED_BY(verrou_);
};

}  // namespace mirune
