// ClientDeTest: the extension's side of a socket, as simple as a test needs: connect to
// "finder.sock", write bytes, and read the application's lines back, each with a
// deadline (poll), decoded with the extension's own reader (Message::lire). For the tests
// of the application only; owned by one test thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/adresse_de_prise.h"
#include "platform/base/descripteur.h"
#include "protocol/decoupeur.h"
#include "protocol/demande.h"
#include "protocol/message.h"

namespace mirune::test {

class ClientDeTest {
 public:
  using Duree = std::chrono::milliseconds;
  static constexpr Duree attenteParDefaut{10000};

  // Connects to the socket at `prise`; valide() tells whether it did.
  explicit ClientDeTest(const std::string& prise) {
    const auto adresse = AdresseDePrise::de(prise);
    if (!std::holds_alternative<AdresseDePrise>(adresse)) return;
    Descripteur fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), std::get<AdresseDePrise>(adresse).get(),
                  std::get<AdresseDePrise>(adresse).longueur()) != 0) {
      return;
    }
    fd_ = std::move(fd);
  }

  bool valide() const { return fd_.valide(); }
  int descripteur() const { return fd_.get(); }

  bool ecrire(std::string_view octets) {
    while (!octets.empty()) {
      const ssize_t ecrits = ::send(fd_.get(), octets.data(), octets.size(), MSG_NOSIGNAL);
      if (ecrits < 0 && errno == EINTR) continue;
      if (ecrits <= 0) return false;
      octets.remove_prefix(static_cast<std::size_t>(ecrits));
    }
    return true;
  }

  // The next line, without its 0x0A; nothing at the deadline, at the end of the stream,
  // or when the line breaks the framing.
  std::optional<std::string> ligne(Duree attente = attenteParDefaut) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    while (lignes_.empty()) {
      if (fin_) return std::nullopt;
      const auto reste =
          std::chrono::duration_cast<Duree>(echeance - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return std::nullopt;
      pollfd attente1{fd_.get(), POLLIN, 0};
      const int pret = ::poll(&attente1, 1, static_cast<int>(reste.count()));
      if (pret < 0 && errno == EINTR) continue;
      if (pret <= 0) return std::nullopt;
      char tampon[65536];
      const ssize_t lus = ::read(fd_.get(), tampon, sizeof(tampon));
      if (lus < 0 && errno == EINTR) continue;
      if (lus <= 0) {
        fin_ = true;
        continue;
      }
      auto nouvelles = decoupeur_.ajouter(std::string_view(tampon, static_cast<std::size_t>(lus)));
      if (!nouvelles) {
        fin_ = true;
        continue;
      }
      for (auto& nouvelle : *nouvelles) lignes_.push_back(std::move(nouvelle));
    }
    std::string premiere = std::move(lignes_.front());
    lignes_.pop_front();
    return premiere;
  }

  // The next message the extension would accept, other lines skipped.
  std::optional<Message> message(Duree attente = attenteParDefaut) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    for (;;) {
      const auto reste =
          std::chrono::duration_cast<Duree>(echeance - std::chrono::steady_clock::now());
      std::optional<std::string> texte = ligne(reste.count() > 0 ? reste : Duree(0));
      if (!texte) return std::nullopt;
      if (std::optional<Message> lu = Message::lire(*texte)) return lu;
    }
  }

  // The next response, pushes skipped.
  std::optional<Message::CasReponse> reponse(Duree attente = attenteParDefaut) {
    return prochain<Message::CasReponse>(&Message::reponse, attente);
  }

  // The next push, responses skipped.
  std::optional<Message::CasPoussee> poussee(Duree attente = attenteParDefaut) {
    return prochain<Message::CasPoussee>(&Message::poussee, attente);
  }

  // Sends one request with the extension's own writer and gives its response.
  std::optional<Reponse> demander(const Demande& demande, std::uint64_t id,
                                  Duree attente = attenteParDefaut) {
    const std::optional<std::string> texte = demande.ligne(id);
    if (!texte || !ecrire(*texte)) return std::nullopt;
    std::optional<Message::CasReponse> recue = reponse(attente);
    if (!recue || recue->id != id) return std::nullopt;
    return recue->reponse;
  }

  // Whether the application ends the connection before the deadline, without reading
  // anything of what it sent (as an extension that stopped reading).
  bool attendreCoupureSansLire(Duree attente = attenteParDefaut) {
    pollfd attente1{fd_.get(), POLLRDHUP, 0};
    for (;;) {
      const int pret = ::poll(&attente1, 1, static_cast<int>(attente.count()));
      if (pret < 0 && errno == EINTR) continue;
      return pret > 0 && (attente1.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
  }

  // Whether the application ends the connection before the deadline (lines still
  // unread are dropped).
  bool attendreFin(Duree attente = attenteParDefaut) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    while (!fin_) {
      const auto reste =
          std::chrono::duration_cast<Duree>(echeance - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return false;
      lignes_.clear();
      ligne(reste);
    }
    return true;
  }

 private:
  // The next message of one kind, those of the other kind skipped.
  template <typename Cas>
  std::optional<Cas> prochain(const Cas* (Message::*deCeCas)() const, Duree attente) {
    const auto echeance = std::chrono::steady_clock::now() + attente;
    for (;;) {
      const auto reste =
          std::chrono::duration_cast<Duree>(echeance - std::chrono::steady_clock::now());
      std::optional<Message> lu = message(reste.count() > 0 ? reste : Duree(0));
      if (!lu) return std::nullopt;
      if (const Cas* cas = ((*lu).*deCeCas)()) return *cas;
    }
  }

  Descripteur fd_;
  Decoupeur decoupeur_;
  std::deque<std::string> lignes_;
  bool fin_ = false;
};

}  // namespace mirune::test
