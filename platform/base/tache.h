// Tache: a move-only callable taking nothing and giving nothing, so that queued work
// may own what it captures (a unique_ptr, a descriptor) without copies.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace mirune {

class Tache {
 public:
  Tache() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Tache>>>
  Tache(F&& f)  // NOLINT(google-explicit-constructor): any callable is a task
      : corps_(std::make_unique<Modele<std::decay_t<F>>>(std::forward<F>(f))) {}
  Tache(Tache&&) noexcept = default;
  Tache& operator=(Tache&&) noexcept = default;

  explicit operator bool() const { return corps_ != nullptr; }
  void operator()() { corps_->appeler(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void appeler() = 0;
  };
  template <typename F>
  struct Modele final : Concept {
    explicit Modele(F f) : f_(std::move(f)) {}
    void appeler() override { f_(); }
    F f_;
  };
  std::unique_ptr<Concept> corps_;
};

}  // namespace mirune
