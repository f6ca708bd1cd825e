#include "platform/base/fil.h"

#include <pthread.h>

#include <cstddef>

namespace mirune {

namespace {

constexpr std::size_t longueurMaxNoyau = 15;  // TASK_COMM_LEN less its terminating NUL

thread_local std::string etiquetteCourante;

bool estSuiteUtf8(char octet) { return (static_cast<unsigned char>(octet) & 0xC0U) == 0x80U; }

}  // namespace

std::string nomCourtDuFil(std::string_view etiquette) {
  std::string_view reste = etiquette.substr(0, etiquette.find('\0'));
  // Drop leading parts while the rest is too long: the last parts tell threads apart, the
  // first ones ("cloud.mirune.") are the same for all of ours.
  while (reste.size() > longueurMaxNoyau) {
    const std::size_t point = reste.find('.');
    if (point == std::string_view::npos || point + 1 == reste.size()) break;
    reste.remove_prefix(point + 1);
  }
  if (reste.size() > longueurMaxNoyau) {
    reste.remove_prefix(reste.size() - longueurMaxNoyau);
    while (!reste.empty() && estSuiteUtf8(reste.front())) reste.remove_prefix(1);
  }
  return std::string(reste);
}

void nommerLeFilCourant(std::string_view etiquette) {
  etiquetteCourante.assign(etiquette);
  const std::string court = nomCourtDuFil(etiquette);
  // Fails only beyond 15 bytes, which nomCourtDuFil rules out; a nameless thread still works.
  (void)pthread_setname_np(pthread_self(), court.c_str());
}

std::string_view etiquetteDuFilCourant() { return etiquetteCourante; }

}  // namespace mirune
