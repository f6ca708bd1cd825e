// Descripteur: sole owner of a file descriptor, closed when the owner goes.
// Not shared between threads without outside synchronisation.
#pragma once

#include <unistd.h>

#include <utility>

namespace mirune {

class Descripteur {
 public:
  Descripteur() = default;
  explicit Descripteur(int fd) : fd_(fd) {}
  ~Descripteur() { fermer(); }
  Descripteur(Descripteur&& autre) noexcept : fd_(std::exchange(autre.fd_, -1)) {}
  Descripteur& operator=(Descripteur&& autre) noexcept {
    if (this != &autre) {
      fermer();
      fd_ = std::exchange(autre.fd_, -1);
    }
    return *this;
  }
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;

  int get() const { return fd_; }
  bool valide() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int lacher() { return std::exchange(fd_, -1); }
  void fermer() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace mirune
