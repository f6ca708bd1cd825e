/*
 * Starts the reference application and answers the extension's requests. demarrer reserves the
 * socket's name, writes the roots file, builds one of two models, starts the server and only then
 * starts whatever feeds the model. The model is either the file-name states, fed by the folder
 * watcher, or the Syncthing index, fed by the Syncthing source. The model's callbacks and the
 * server's handler all capture the same raw Application pointer. repondre is called from the
 * server's readers; in Syncthing mode it hands each request to repondreAvecSyncthing, and
 * otherwise it answers from the file-name states.
 */
#include "app/application.h"

#include <openssl/evp.h>

#include <utility>
#include <vector>

#include "app/fichier_des_racines.h"
#include "app/lignes.h"
#include "platform/base/erreur_systeme.h"

namespace mirune {
namespace {

// lienDePartage appends 16 hex digits to this prefix, so every link is this prefix's length plus
// 16 characters.
constexpr std::string_view kAdresseDesLiens = "https://mirune.cloud/s/";

}  // namespace

std::variant<std::unique_ptr<Application>, Refus> Application::demarrer(Reglages reglages,
                                                                        Annonce annonce,
                                                                        Annonce probleme) {
  // The socket's name first, so that an instance refused because another one listens
  // leaves that one's roots file alone; then the roots file, before listening, so that an
  // extension that reaches the socket finds the roots too.
  std::variant<PriseDEcoute, ErreurDEcoute> prise = PriseDEcoute::reserver(reglages.conteneur);
  // Refusing at this point writes nothing, so an instance that listens already keeps its roots
  // file.
  if (const auto* erreur = std::get_if<ErreurDEcoute>(&prise)) return Refus{erreur->phrase()};
  // A kept roots file is not rewritten; the application still starts and serves the configured
  // roots.
  if (!reglages.garderLeFichierDesRacines) {
    if (std::optional<Refus> refus =
            ecrireFichierDesRacines(reglages.conteneur, reglages.racines)) {
      return std::move(*refus);
    }
  }
  // Listening only starts after the roots file is written, so a connected extension can already
  // read that file.
  if (std::optional<ErreurDEcoute> erreur = std::get<PriseDEcoute>(prise).ecouter()) {
    return Refus{erreur->phrase()};
  }

  // The constructor is private, so std::make_unique cannot reach it and plain new is used.
  std::unique_ptr<Application> application(
      new Application(std::move(reglages), std::move(annonce)));
  // The model, the server and the source all receive this raw pointer through their callbacks, and
  // the application owns every one of them.
  Application* const a = application.get();
  // The model (or index) pushes through the server, which exists before anything can
  // report a change: the watcher (or the Syncthing source) starts last.
  if (a->reglages_.syncthing) {
    // Seeding it with the configured roots means a first index report of those same roots does not
    // rewrite the file.
    a->racinesEcrites_ = a->reglages_.racines;
    a->syncthing_ = std::make_unique<IndexSyncthing>(
        a->reglages_.racines, std::chrono::milliseconds(100),
        [a](std::uint64_t generation, const Racines& racines, bool joignable) {
          // The file is rewritten only when the roots differ from the last ones handled. A write
          // failure is announced and the roots are still recorded as handled, so the write is not
          // retried on each report.
          if (racines != a->racinesEcrites_) {
            // The extension reads this file when it has no connection: it follows Syncthing.
            if (const auto refus = ecrireFichierDesRacines(a->reglages_.conteneur, racines)) {
              a->annonce_(refus->phrase);
            }
            a->racinesEcrites_ = racines;
          }
          const std::optional<std::string> ligne =
              ligneDePoussee(generation, racines.chemins(), joignable);
          // serveur_ is assigned only after the server starts below, and the source that feeds the
          // index is created after that.
          if (ligne) a->serveur_->diffuser(*ligne);
        });
  } else {
    a->etats_ = std::make_unique<EtatsDesFichiers>(
        a->reglages_.racines, a->reglages_.etats, [a](std::uint64_t generation) {
          const std::optional<std::string> ligne =
              ligneDePoussee(generation, a->reglages_.racines.chemins(), true);
          if (ligne) a->serveur_->diffuser(*ligne);
        });
  }

  // The server takes over the reserved socket, and each request it reads goes to repondre.
  auto serveur = Serveur::demarrer(
      std::move(std::get<PriseDEcoute>(prise)),
      [a](const Demande& demande) { return a->repondre(demande); }, a->reglages_.serveur);
  // Returning here destroys the application, and its destructor's arreter finds no server yet.
  if (const int* erreur = std::get_if<int>(&serveur)) {
    return Refus{std::string("écoute impossible : ") + texteDeLErreur(*erreur)};
  }
  a->serveur_ = std::move(std::get<std::unique_ptr<Serveur>>(serveur));

  if (a->reglages_.syncthing) {
    // When probleme is empty, problems go to the ordinary announcement callback.
    a->source_ = std::make_unique<SourceSyncthing>(
        SourceSyncthing::Reglages{.configuration = *a->reglages_.syncthing,
                                  .maison = a->reglages_.maison,
                                  .conteneur = a->reglages_.conteneur},
        *a->syncthing_, probleme ? std::move(probleme) : a->annonce_, a->annonce_, a->annonce_);
    return application;
  }
  auto surveillance = Surveillance::demarrer(*a->etats_);
  if (const int* erreur = std::get_if<int>(&surveillance)) {
    // Returning here destroys the application, and arreter then stops the server that is already
    // running.
    return Refus{std::string("surveillance des dossiers impossible : ") + texteDeLErreur(*erreur)};
  }
  a->surveillance_ = std::move(std::get<std::unique_ptr<Surveillance>>(surveillance));
  return application;
}

Application::Application(Reglages reglages, Annonce annonce)
    : reglages_(std::move(reglages)), annonce_(std::move(annonce)) {}

Application::~Application() { arreter(); }

// The feeders stop first, so nothing new reaches the model while the server stops.
void Application::arreter() {
  surveillance_.reset();
  source_.reset();
  if (serveur_) serveur_->arreter();
}

std::uint64_t Application::generation() const {
  // After a successful demarrer, exactly one of the two models exists.
  return syncthing_ ? syncthing_->generation() : etats_->generation();
}

const std::string& Application::prise() const { return serveur_->chemin(); }

std::size_t Application::nonSurveilles() const {
  return surveillance_ ? surveillance_->nonSurveilles() : 0;
}

// This path always returns a response and never an empty optional.
std::optional<Reponse> Application::repondre(const Demande& demande) {
  if (syncthing_) return repondreAvecSyncthing(demande);
  Reponse reponse;
  switch (demande.cas()) {
    case Demande::Cas::etat:
      reponse.pret = true;
      reponse.gen = etats_->generation();
      reponse.racines = reglages_.racines.chemins();
      break;
    case Demande::Cas::pastilles:
      reponse.pastilles = etats_->pastilles(demande.chemins());
      break;
    case Demande::Cas::copierLeLien:
      for (const std::string& chemin : demande.chemins()) {
        // Each path gets its own line, in request order: a link when the path is inside a root,
        // the refusal line otherwise.
        if (etats_->racineDe(chemin)) {
          annonce_("lien de partage : " + lienDePartage(*Racines::canonique(chemin)) + " (" +
                   affichable(chemin) + ")");
        } else {
          annonce_("pas de lien de partage hors des dossiers synchronisés : " + affichable(chemin));
        }
      }
      reponse.recu = true;
      break;
    case Demande::Cas::envoyer: {
      // Two paths "/a" and "/b\nc" give "envoi : /a, /b\x0ac"; an empty list gives "envoi :
      // (rien)".
      std::string ligne = "envoi :";
      bool premier = true;
      for (const std::string& chemin : demande.chemins()) {
        ligne += premier ? " " : ", ";
        premier = false;
        ligne += affichable(chemin);
      }
      if (premier) ligne += " (rien)";
      annonce_(std::move(ligne));
      reponse.recu = true;
      break;
    }
  }
  return reponse;
}

// In this mode pret follows whether Syncthing can be reached, and links and sends are left to the
// source.
std::optional<Reponse> Application::repondreAvecSyncthing(const Demande& demande) {
  Reponse reponse;
  switch (demande.cas()) {
    case Demande::Cas::etat:
      reponse.pret = syncthing_->joignable();
      reponse.gen = syncthing_->generation();
      reponse.racines = syncthing_->racines().chemins();
      break;
    case Demande::Cas::pastilles:
      reponse.pastilles = syncthing_->pastilles(demande.chemins());
      break;
    case Demande::Cas::copierLeLien:
      source_->copierLeLien(demande.chemins());
      reponse.recu = true;
      break;
    case Demande::Cas::envoyer:
      source_->envoyer(demande.chemins());
      reponse.recu = true;
      break;
  }
  return reponse;
}

// The link uses the first 8 bytes of the path's SHA-256 as 16 lowercase hex digits; a byte 0xA7
// becomes "a7". If the digest fails, the link ends in 16 zeros, so its length stays the same.
std::string Application::lienDePartage(std::string_view chemin) {
  unsigned char empreinte[EVP_MAX_MD_SIZE];
  unsigned int taille = 0;
  std::string lien(kAdresseDesLiens);
  if (EVP_Digest(chemin.data(), chemin.size(), empreinte, &taille, EVP_sha256(), nullptr) != 1) {
    return lien + "0000000000000000";
  }
  static constexpr char kHexa[] = "0123456789abcdef";
  for (unsigned int i = 0; i < 8 && i < taille; ++i) {
    lien.push_back(kHexa[empreinte[i] >> 4]);
    lien.push_back(kHexa[empreinte[i] & 0x0F]);
  }
  return lien;
}

std::string Application::affichable(std::string_view chemin) {
  static constexpr char kHexa[] = "0123456789abcdef";
  std::string texte;
  texte.reserve(chemin.size());
  // Only bytes below 0x20 and 0x7F are escaped; bytes from 0x80 up, such as UTF-8, pass through
  // unchanged. A line feed (0x0A) becomes "\x0a".
  for (const char c : chemin) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F) {
      texte += "\\x";
      texte.push_back(kHexa[octet >> 4]);
      texte.push_back(kHexa[octet & 0x0F]);
    } else {
      texte.push_back(c);
    }
  }
  return texte;
}

}  // namespace mirune
