/*
 * Implements the fake application. One background thread, boucle(), polls an eventfd, the
 * listening socket and every accepted connection, cuts what it reads into lines, records each line
 * as a RequeteRecue and answers it through the Repondeur or the ReponsesPretes fast path. Driver
 * threads change the shared state under verrou_ and then write to the eventfd so that the thread
 * rebuilds its poll set with the new state. The wait methods sleep on condition_, which the thread
 * signals on each accepted connection, each closed connection and each line handled. The driver's
 * writes go through a duplicate of the latest connection's descriptor, so no write holds the lock.
 */
#include "testsupport/application_factice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <variant>

#include "platform/base/adresse_de_prise.h"
#include "platform/base/envoi.h"

namespace mirune::test {
namespace {

// The largest single read; a goutte_ above this is capped to it.
constexpr std::size_t tailleDeLecture = 65536;

// Just enough JSON to read the link's request lines: an object whose values are integers,
// strings, arrays of strings, or anything else skipped.
class Analyseur {
 public:
  explicit Analyseur(std::string_view texte) : texte_(texte) {}

  // Returns true only when "v", "id" and "q" were all seen and nothing but blanks follows the
  // closing brace. A repeated key overwrites the earlier value, and unknown keys are skipped. On
  // false, the fields already filled keep their values.
  bool lire(RequeteRecue& requete) {
    bool v = false, id = false, q = false;
    if (!car('{')) return false;
    if (!car('}')) {
      do {
        const auto cle = chaine();
        if (!cle || !car(':')) return false;
        if (*cle == "v") {
          // A failed integer does not return here, but the position stays on the bad value, so the
          // following car(',') and car('}') both fail. For example, "v":"1" makes the whole line
          // unreadable.
          v = entier(requete.v);
        } else if (*cle == "id") {
          id = entier(requete.id);
        } else if (*cle == "q") {
          auto mot = chaine();
          if (!mot) return false;
          requete.q = std::move(*mot);
          q = true;
        } else if (*cle == "chemins") {
          // A missing key leaves chemins absent, while a value that is not an array of strings
          // (null, for instance) fails the line.
          requete.chemins = chaines();
          if (!requete.chemins) return false;
        } else if (!sauter()) {
          return false;
        }
      } while (car(','));
      if (!car('}')) return false;
    }
    blancs();
    return v && id && q && position_ == texte_.size();
  }

 private:
  void blancs() {
    // For a NUL byte, strchr finds the literal's terminator, so a NUL in the text is skipped as a
    // blank.
    while (position_ < texte_.size() && std::strchr(" \t\r\n", texte_[position_]) != nullptr) {
      ++position_;
    }
  }
  bool car(char attendu) {
    blancs();
    if (position_ < texte_.size() && texte_[position_] == attendu) {
      ++position_;
      return true;
    }
    return false;
  }
  template <typename Entier>
  bool entier(Entier& valeur) {
    blancs();
    const char* debut = texte_.data() + position_;
    // from_chars takes no '+' or leading blank and reports out-of-range on overflow. For example,
    // an "id" of 18446744073709551616 or of -1 does not fit std::uint64_t and fails.
    const auto [fin, erreur] = std::from_chars(debut, texte_.data() + texte_.size(), valeur);
    if (erreur != std::errc{}) return false;
    position_ += static_cast<std::size_t>(fin - debut);
    return true;
  }
  // Encodes one code point as 1 to 4 UTF-8 bytes. For example, 0xE9 gives 0xC0|3 = 0xC3, then
  // 0x80|0x29 = 0xA9.
  static void utf8(std::string& sortie, std::uint32_t point) {
    if (point < 0x80) {
      sortie += static_cast<char>(point);
    } else if (point < 0x800) {
      sortie += static_cast<char>(0xC0 | (point >> 6));
      sortie += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      sortie += static_cast<char>(0xE0 | (point >> 12));
      sortie += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      sortie += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      sortie += static_cast<char>(0xF0 | (point >> 18));
      sortie += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      sortie += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      sortie += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  std::optional<std::uint32_t> hexa4() {
    // position_ never passes the text's size, so this subtraction does not wrap.
    if (texte_.size() - position_ < 4) return std::nullopt;
    std::uint32_t valeur = 0;
    const char* debut = texte_.data() + position_;
    // Base 16 accepts both letter cases. fin must land exactly 4 characters on, so "00e" followed
    // by a quote fails.
    const auto [fin, erreur] = std::from_chars(debut, debut + 4, valeur, 16);
    if (erreur != std::errc{} || fin != debut + 4) return std::nullopt;
    position_ += 4;
    return valeur;
  }
  std::optional<std::string> chaine() {
    if (!car('"')) return std::nullopt;
    std::string sortie;
    while (position_ < texte_.size()) {
      const char c = texte_[position_++];
      if (c == '"') return sortie;
      if (c != '\\') {
        sortie += c;
        continue;
      }
      if (position_ >= texte_.size()) return std::nullopt;
      const char echappe = texte_[position_++];
      switch (echappe) {
        case '"':
        case '\\':
        case '/':
          sortie += echappe;
          break;
        case 'b':
          sortie += '\b';
          break;
        case 'f':
          sortie += '\f';
          break;
        case 'n':
          sortie += '\n';
          break;
        case 'r':
          sortie += '\r';
          break;
        case 't':
          sortie += '\t';
          break;
        case 'u': {
          auto point = hexa4();
          if (!point) return std::nullopt;
          if (*point >= 0xD800 && *point < 0xDC00 && texte_.substr(position_, 2) == "\\u") {
            position_ += 2;
            const auto bas = hexa4();
            if (!bas) return std::nullopt;
            *point = 0x10000 + ((*point - 0xD800) << 10) + (*bas - 0xDC00);
          }
          utf8(sortie, *point);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }
  // An empty array is accepted. A trailing comma, as in ["a",], fails because chaine() then sees
  // ']' instead of a quote.
  std::optional<std::vector<std::string>> chaines() {
    if (!car('[')) return std::nullopt;
    std::vector<std::string> liste;
    if (car(']')) return liste;
    do {
      auto element = chaine();
      if (!element) return std::nullopt;
      liste.push_back(std::move(*element));
    } while (car(','));
    if (!car(']')) return std::nullopt;
    return liste;
  }
  // Consumes one value of any kind without keeping it, recursing into arrays and objects. A bare
  // value (a number, true, null) runs up to the next delimiter and must not be empty. For example,
  // {"a":[1,2]} is skipped whole.
  bool sauter() {
    blancs();
    if (position_ >= texte_.size()) return false;
    const char c = texte_[position_];
    if (c == '"') return chaine().has_value();
    if (c == '[' || c == '{') {
      const char fermante = c == '[' ? ']' : '}';
      ++position_;
      if (car(fermante)) return true;
      do {
        if (c == '{' && !(chaine() && car(':'))) return false;
        if (!sauter()) return false;
      } while (car(','));
      return car(fermante);
    }
    const std::size_t debut = position_;
    while (position_ < texte_.size() && std::strchr(",]} \t\r\n", texte_[position_]) == nullptr) {
      ++position_;
    }
    return position_ > debut;
  }

  std::string_view texte_;
  std::size_t position_ = 0;
};

std::string echapper(std::string_view texte) {
  std::string sortie = "\"";
  for (const char c : texte) {
    if (c == '"' || c == '\\') {
      sortie += '\\';
      sortie += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
      sortie += code;
    } else {
      sortie += c;
    }
  }
  return sortie + "\"";
}

}  // namespace

// The raw line is kept even when it cannot be read. connexion stays 0 here; traiterLigne fills it
// in.
RequeteRecue ApplicationFactice::analyser(std::string_view ligne) {
  RequeteRecue requete;
  requete.ligne = std::string(ligne);
  requete.lisible = Analyseur(ligne).lire(requete);
  return requete;
}

// prise_ is built from dossier_, which works because dossier_ is declared before it. The eventfd
// is non-blocking, so that neither reveiller() nor the thread's drain can block.
ApplicationFactice::ApplicationFactice(std::string dossier)
    : dossier_(std::move(dossier)),
      prise_(dossier_ + "/finder.sock"),
      reveil_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ApplicationFactice::~ApplicationFactice() { quitter(); }

// Does nothing more once bound. Any existing file at the path is unlinked before bind(), since a
// leftover socket file would make bind() fail.
bool ApplicationFactice::lier() {
  VerrouTenu tenu(verrou_);
  if (ecoute_.valide()) return true;
  const auto adresse = AdresseDePrise::de(prise_);
  if (!std::holds_alternative<AdresseDePrise>(adresse)) return false;
  Descripteur prise(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::unlink(prise_.c_str());
  if (!prise.valide() || ::bind(prise.get(), std::get<AdresseDePrise>(adresse).get(),
                                std::get<AdresseDePrise>(adresse).longueur()) != 0) {
    return false;
  }
  ecoute_ = std::move(prise);
  return true;
}

bool ApplicationFactice::ecouter() {
  if (!lier()) return false;
  {
    VerrouTenu tenu(verrou_);
    // Backlog of 16. The flag tells the thread to add the listening socket to its poll set.
    if (::listen(ecoute_.get(), 16) != 0) return false;
    ecoutant_ = true;
  }
  // The thread is started only once per ecouter()/quitter() cycle. The wake makes an already
  // running thread rebuild its poll set with the listening socket.
  if (!fil_.joinable()) fil_ = std::thread([this] { boucle(); });
  reveiller();
  return true;
}

// The thread must be joined before the connections are closed, because it alone reads and closes
// them. The connections still open count as closings here, and fin_ goes back to false so that
// ecouter() can start a new thread.
void ApplicationFactice::quitter() {
  {
    VerrouTenu tenu(verrou_);
    fin_ = true;
  }
  reveiller();
  if (fil_.joinable()) fil_.join();
  VerrouTenu tenu(verrou_);
  fermetures_ += ouvertes_.size();
  ouvertes_.clear();  // closes them: the link sees the end of its stream
  if (ecoute_.valide()) ::unlink(prise_.c_str());
  ecoute_.fermer();
  ecoutant_ = false;
  fin_ = false;
  condition_.reveillerTous();
}

void ApplicationFactice::repondreAutomatiquement(Repondeur repondeur) {
  VerrouTenu tenu(verrou_);
  repondeur_ = std::move(repondeur);
}

// corps is inserted as it is, so it must itself be JSON text for the reply line to be readable.
bool ApplicationFactice::repondre(std::uint64_t id, std::string_view corps) {
  return envoyer("{\"v\":1,\"id\":" + std::to_string(id) + ",\"r\":" + std::string(corps) + "}\n");
}

bool ApplicationFactice::pousser(std::uint64_t gen, const std::vector<std::string>& racines,
                                 bool pret) {
  std::string ligne = "{\"v\":1,\"gen\":" + std::to_string(gen) + ",\"racines\":[";
  for (std::size_t i = 0; i < racines.size(); ++i) {
    if (i > 0) ligne += ',';
    ligne += echapper(racines[i]);
  }
  ligne += std::string("],\"pret\":") + (pret ? "true" : "false") + "}\n";
  return envoyer(ligne);
}

bool ApplicationFactice::envoyer(std::string_view octets) {
  const Descripteur fd = derniere();
  return fd.valide() && envoyerTout(fd.get(), octets);
}

// The child writes on the duplicate it inherited and leaves with _exit(), which runs no atexit
// handlers and flushes no stdio buffers. The result is true only when the child exited normally
// with status 0. A waitpid() cut short by a signal is retried.
bool ApplicationFactice::envoyerDUnAutreProcessus(std::string_view octets) {
  const Descripteur fd = derniere();
  if (!fd.valide()) return false;
  const pid_t enfant = ::fork();
  if (enfant < 0) return false;
  if (enfant == 0) ::_exit(envoyerTout(fd.get(), octets) ? 0 : 1);
  int etat = 0;
  while (::waitpid(enfant, &etat, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(etat) && WEXITSTATUS(etat) == 0;
}

void ApplicationFactice::arreterDeLire() {
  {
    VerrouTenu tenu(verrou_);
    lecture_ = false;
  }
  reveiller();
}

void ApplicationFactice::reprendreLaLecture() {
  {
    VerrouTenu tenu(verrou_);
    lecture_ = true;
  }
  reveiller();
}

// Passing octets = 0 goes back to full reads, since the pause is applied only while goutte_ is
// above 0.
void ApplicationFactice::lireAuCompteGouttes(std::size_t octets, Duree pause) {
  {
    VerrouTenu tenu(verrou_);
    goutte_ = octets;
    pause_ = pause;
  }
  reveiller();
}

void ApplicationFactice::couper() {
  VerrouTenu tenu(verrou_);
  // The thread sees the end of the stream and closes it; the number stays ours until then.
  if (!ouvertes_.empty()) ::shutdown(ouvertes_.back().fd.get(), SHUT_RDWR);
}

// Applies only to connections accepted afterwards. Each of these is still counted and kept, then
// reads end-of-stream and counts as a closing.
void ApplicationFactice::couperDesLAcceptation() {
  VerrouTenu tenu(verrou_);
  couperDesLAcceptation_ = true;
}

std::size_t ApplicationFactice::connexions() const {
  VerrouTenu tenu(verrou_);
  return connexions_;
}

std::size_t ApplicationFactice::fermetures() const {
  VerrouTenu tenu(verrou_);
  return fermetures_;
}

// The deadline is fixed once, so spurious wakeups do not extend it. A timed-out wait still
// rechecks the count, because it may have been reached at the same moment.
bool ApplicationFactice::attendreConnexions(std::size_t nombre, Duree attente) {
  const auto echeance = std::chrono::steady_clock::now() + attente;
  VerrouTenu tenu(verrou_);
  while (connexions_ < nombre) {
    if (!condition_.attendreJusqua(verrou_, echeance) && connexions_ < nombre) return false;
  }
  return true;
}

bool ApplicationFactice::attendreFermetures(std::size_t nombre, Duree attente) {
  const auto echeance = std::chrono::steady_clock::now() + attente;
  VerrouTenu tenu(verrou_);
  while (fermetures_ < nombre) {
    if (!condition_.attendreJusqua(verrou_, echeance) && fermetures_ < nombre) return false;
  }
  return true;
}

// prises_ indexes into requetes_, and taken requests stay in requetes_. For example, with 3
// recorded and prises_ = 1, this gives requetes_[1] and leaves prises_ = 2. After
// oublierLesRequetes() the list stops growing, so this times out.
std::optional<RequeteRecue> ApplicationFactice::attendreRequete(Duree attente) {
  const auto echeance = std::chrono::steady_clock::now() + attente;
  VerrouTenu tenu(verrou_);
  while (requetes_.size() <= prises_) {
    if (!condition_.attendreJusqua(verrou_, echeance) && requetes_.size() <= prises_) {
      return std::nullopt;
    }
  }
  return requetes_[prises_++];
}

void ApplicationFactice::oublierLesRequetes() {
  VerrouTenu tenu(verrou_);
  garder_ = false;
}

void ApplicationFactice::repondreVite(std::shared_ptr<const ReponsesPretes> pretes) {
  VerrouTenu tenu(verrou_);
  pretes_ = std::move(pretes);
}

std::vector<RequeteRecue> ApplicationFactice::requetes() const {
  VerrouTenu tenu(verrou_);
  return requetes_;
}

// Adds 1 to the eventfd counter, and a failed write is ignored: any nonzero counter already wakes
// poll().
void ApplicationFactice::reveiller() {
  const std::uint64_t un = 1;
  [[maybe_unused]] const ssize_t n = ::write(reveil_.get(), &un, sizeof un);
}

Descripteur ApplicationFactice::derniere() const {
  VerrouTenu tenu(verrou_);
  if (ouvertes_.empty()) return Descripteur();
  // F_DUPFD_CLOEXEC gives the lowest free number from 0, marked close-on-exec.
  return Descripteur(::fcntl(ouvertes_.back().fd.get(), F_DUPFD_CLOEXEC, 0));
}

void ApplicationFactice::boucle() {
  std::string tampon(tailleDeLecture, '\0');
  LecteurRapide rapide;
  std::string reponse;
  while (true) {
    // The poll set is rebuilt on every turn under the lock. Slot 0 is the eventfd, slot 1 is the
    // listening socket (-1 while not listening, which poll ignores), and slots 2 onward are the
    // connections. While reading is stopped they ask for no events, but poll still reports POLLHUP
    // and POLLERR.
    std::vector<pollfd> attente;
    {
      VerrouTenu tenu(verrou_);
      if (fin_) return;
      attente.push_back({reveil_.get(), POLLIN, 0});
      attente.push_back({ecoutant_ ? ecoute_.get() : -1, POLLIN, 0});
      for (const Connexion& connexion : ouvertes_) {
        attente.push_back({connexion.fd.get(), static_cast<short>(lecture_ ? POLLIN : 0), 0});
      }
    }
    // With no timeout, only an event or reveiller() returns from poll(). Any error other than
    // EINTR ends the thread.
    if (::poll(attente.data(), attente.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (attente[0].revents != 0) {
      std::uint64_t compte = 0;
      [[maybe_unused]] const ssize_t n = ::read(reveil_.get(), &compte, sizeof compte);
    }
    if ((attente[1].revents & POLLIN) != 0) {
      // Accepts one connection per turn; any others still waiting keep the socket readable for the
      // next poll().
      Descripteur acceptee(::accept4(attente[1].fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (acceptee.valide()) {
        VerrouTenu tenu(verrou_);
        ++connexions_;
        if (couperDesLAcceptation_) ::shutdown(acceptee.get(), SHUT_RDWR);
        ouvertes_.push_back(Connexion{std::move(acceptee), connexions_, {}});
        condition_.reveillerTous();
      }
    }
    Duree pause{};
    for (std::size_t i = 2; i < attente.size(); ++i) {
      if (attente[i].revents == 0) continue;
      std::vector<std::string> lignes;
      std::size_t numero = 0;
      bool finie = false;
      std::shared_ptr<const ReponsesPretes> pretes;
      {
        VerrouTenu tenu(verrou_);
        auto connexion = ouvertes_.begin();
        while (connexion != ouvertes_.end() && connexion->fd.get() != attente[i].fd) ++connexion;
        if (connexion == ouvertes_.end()) continue;
        numero = connexion->numero;
        pretes = pretes_;
        if (lecture_ && (attente[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          // For example, goutte_ = 3 reads at most 3 bytes, while goutte_ = 100000 is capped at
          // 65536.
          const std::size_t limite = goutte_ > 0 ? std::min(goutte_, tampon.size()) : tampon.size();
          const ssize_t lus = ::read(connexion->fd.get(), tampon.data(), limite);
          if (goutte_ > 0) pause = pause_;
          if (lus > 0) {
            // What was kept holds no 0x0A: the search starts with the new bytes.
            std::string& reste = connexion->tampon;
            std::size_t fin = reste.size();
            reste.append(tampon.data(), static_cast<std::size_t>(lus));
            std::size_t debut = 0;
            // For example, a kept "ab" plus a read of "c\nde\n" gives "abc\nde\n". The search from
            // 2 finds 3 and yields "abc"; the search from 4 finds 6 and yields "de". Erasing 7
            // bytes then leaves the kept part empty.
            while ((fin = reste.find('\n', fin)) != std::string::npos) {
              lignes.emplace_back(reste, debut, fin - debut);
              debut = ++fin;
            }
            reste.erase(0, debut);
          } else if (lus == 0 || errno != EINTR) {
            finie = true;
          }
        } else if ((attente[i].revents & (POLLHUP | POLLERR)) != 0) {
          finie = true;  // not reading, and the link has gone
        }
        if (finie) {
          ouvertes_.erase(connexion);
          ++fermetures_;
          condition_.reveillerTous();
        }
      }
      // Lines are handled after the lock is released, so a slow Repondeur or a blocked write does
      // not hold up the driver's calls.
      for (std::string& ligne : lignes) {
        if (pretes) {
          // Only lines whose header says "pastilles" take the fast path. Every other line, and
          // every line while pretes is null, goes to traiterLigne.
          const auto entete = rapide.lire(ligne);
          if (entete && entete->pastilles) {
            reponse.clear();
            pretes->ecrireDans(reponse, entete->id, entete->chemins);
            // This thread alone closes connections, so the descriptor is still this one's.
            envoyerTout(attente[i].fd, reponse);
            continue;
          }
        }
        traiterLigne(attente[i].fd, numero, std::move(ligne));
      }
    }
    // A slow application: the pause is its own pace, not a wait for an event.
    if (pause > Duree::zero()) std::this_thread::sleep_for(pause);
  }
}

// The line is recorded and waiters are woken even when it is unreadable. Only a readable request
// with a Repondeur set gets an answer, carrying the request's own id.
void ApplicationFactice::traiterLigne(int fd, std::size_t numero, std::string ligne) {
  RequeteRecue requete = analyser(ligne);
  requete.connexion = numero;
  Repondeur repondeur;
  {
    VerrouTenu tenu(verrou_);
    if (garder_) requetes_.push_back(requete);
    repondeur = repondeur_;
    condition_.reveillerTous();
  }
  if (!repondeur || !requete.lisible) return;
  if (const auto corps = repondeur(requete)) {
    // This thread alone closes connections, so fd is still this connection's.
    envoyerTout(fd, "{\"v\":1,\"id\":" + std::to_string(requete.id) + ",\"r\":" + *corps + "}\n");
  }
}

}  // namespace mirune::test
