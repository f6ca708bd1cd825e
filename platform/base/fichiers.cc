#include "platform/base/fichiers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/base/descripteur.h"

namespace mirune {

std::optional<std::vector<std::uint8_t>> lireFichier(const std::string& chemin,
                                                     std::size_t limite) {
  if (chemin.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK: opening a pipe found at that path must not wait for a writer.
  Descripteur fichier(::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fichier.valide()) return std::nullopt;
  struct stat etat {};
  if (::fstat(fichier.get(), &etat) != 0 || !S_ISREG(etat.st_mode)) return std::nullopt;

  // The size reported is only a hint (the file may change while it is read): read until
  // the end, one byte past the limit at most, to tell an over-long file.
  const auto annonce = static_cast<std::size_t>(etat.st_size > 0 ? etat.st_size : 0);
  if (annonce > limite) return std::nullopt;
  const std::size_t plafond = limite == SIZE_MAX ? limite : limite + 1;
  std::vector<std::uint8_t> octets(std::min(annonce + 1, plafond));
  std::size_t lus = 0;
  for (;;) {
    if (lus == octets.size()) {
      if (lus >= plafond) return std::nullopt;
      octets.resize(std::min(plafond, lus + lus / 2 + 4096));
    }
    const ssize_t n = ::read(fichier.get(), octets.data() + lus, octets.size() - lus);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    lus += static_cast<std::size_t>(n);
  }
  if (lus > limite) return std::nullopt;
  octets.resize(lus);
  return octets;
}

}  // namespace mirune
