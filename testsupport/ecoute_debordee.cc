#include "testsupport/ecoute_debordee.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "platform/base/adresse_de_prise.h"

namespace mirune::test {

EcouteDebordee::EcouteDebordee(const std::string& dossier) {
  const std::string chemin = dossier + "/finder.sock";
  const auto adresse = AdresseDePrise::de(chemin);
  if (!std::holds_alternative<AdresseDePrise>(adresse)) return;
  const AdresseDePrise& cible = std::get<AdresseDePrise>(adresse);
  ::unlink(chemin.c_str());
  // Non-blocking for liberer(), which accepts only what already waits.
  ecoute_ = Descripteur(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (::bind(ecoute_.get(), cible.get(), cible.longueur()) != 0 ||
      ::listen(ecoute_.get(), 0) != 0) {
    return;
  }
  // Linux queues one connection more than the backlog; a few more tries than that are
  // plenty to see the queue refuse one.
  for (int essai = 0; essai < 8; ++essai) {
    Descripteur client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(client.get(), cible.get(), cible.longueur()) != 0) {
      pleine_ = errno == EAGAIN;
      return;
    }
    enAttente_.push_back(std::move(client));
  }
}

void EcouteDebordee::liberer() {
  while (true) {
    const Descripteur acceptee(::accept4(ecoute_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!acceptee.valide()) break;
  }
  enAttente_.clear();
}

}  // namespace mirune::test
