/*
 * Answers badge requests from snapshots of Syncthing's folder states. proposer() stores the newest
 * snapshot and plans at most one publication at a time on the object's own queue, no sooner than
 * intervalle after the last one; publier() makes that snapshot the published one, takes its
 * folders as the roots when Syncthing was reachable, raises the generation and calls surGeneration
 * outside the lock. pastilles() takes the published snapshot once, finds for each path the deepest
 * folder holding it and asks that folder for the badge of the relative path.
 */
#include "app/index_syncthing.h"

#include <utility>

namespace mirune {
namespace {

constexpr std::string_view kMarqueConflit = ".sync-conflict-";

// Whether `noms` holds `relatif` or a name under it ("" holds everything); `dessous` is
// `relatif` followed by "/", made once for all the sets of an item.
bool tient(const Noms& noms, std::string_view relatif, std::string_view dessous) {
  // An empty set holds nothing, not even the folder itself; otherwise the folder's own item
  // (relative path "") holds every name.
  if (noms.empty()) return false;
  if (relatif.empty()) return true;
  const auto trouve = noms.lower_bound(relatif);
  if (trouve == noms.end()) return false;
  if (*trouve == relatif) return true;
  // A second lookup is needed because other names can sort between relatif and its children: for
  // "a" in {"a b", "a/c"}, the first finds "a b" (space sorts before '/'), the second finds "a/c".
  const auto sous = noms.lower_bound(dessous);
  return sous != noms.end() && sous->starts_with(dessous);
}

bool chiffres(std::string_view texte, std::size_t debut, std::size_t nombre) {
  if (texte.size() < debut + nombre) return false;
  for (std::size_t i = debut; i < debut + nombre; ++i) {
    if (texte[i] < '0' || texte[i] > '9') return false;
  }
  return true;
}

std::string_view dernierNom(std::string_view chemin) {
  const auto barre = chemin.rfind('/');
  return barre == std::string_view::npos ? chemin : chemin.substr(barre + 1);
}

}  // namespace

bool estUneCopieDeConflit(std::string_view nom) {
  return originalDuConflit(dernierNom(nom)).has_value();
}

std::optional<std::string> originalDuConflit(std::string_view chemin) {
  const std::string_view nom = dernierNom(chemin);
  const auto marque = nom.find(kMarqueConflit);
  // A name that begins with the mark has no original name before it, so it is not a conflict copy.
  if (marque == std::string_view::npos || marque == 0) return std::nullopt;
  // <date: 8 digits>-<time: 6 digits>-<device: 7 characters>, then the extension if any.
  const std::size_t date = marque + kMarqueConflit.size();
  // For "f.sync-conflict-12345678-123456-ABCDEFG.txt": 8 digits, a dash, 6 digits, a dash, then 7
  // characters whose content is not checked end at date + 23, and the rest (".txt") must be empty
  // or begin with a dot.
  if (!chiffres(nom, date, 8) || nom.size() < date + 9 || nom[date + 8] != '-' ||
      !chiffres(nom, date + 9, 6) || nom.size() < date + 23 || nom[date + 15] != '-') {
    return std::nullopt;
  }
  const std::string_view suite = nom.substr(date + 23);
  if (!suite.empty() && suite.front() != '.') return std::nullopt;
  const std::string_view dossier = chemin.substr(0, chemin.size() - nom.size());
  // The folder part of the path is kept, so "d/f.sync-conflict-….txt" gives "d/f.txt".
  return std::string(dossier) + std::string(nom.substr(0, marque)) + std::string(suite);
}

std::string_view DossierIndexe::pastille(std::string_view relatif) const {
  // A paused folder or one in error gives the same badge for every item, before any per-item
  // check.
  if (arrete) return "arretee";
  if (etat == "error") return "a-vous";
  std::string dessous;
  dessous.reserve(relatif.size() + 1);
  dessous.append(relatif).push_back('/');
  const auto tientIci = [&](const Noms& noms) { return tient(noms, relatif, dessous); };
  // Order of precedence: conflict copies, failures, conflicts and originals of conflicts, then
  // items in progress, then waiting or not received; a folder counts as holding what any name
  // under it holds.
  if ((!relatif.empty() && estUneCopieDeConflit(relatif)) || tientIci(echecs) ||
      tientIci(conflits) || tientIci(originaux)) {
    return "a-vous";
  }
  const bool racine = relatif.empty();
  if (tientIci(enCours)) return "en-cours";
  // The folder's own state affects only its root item; items below it depend on the sets alone.
  if (racine &&
      (etat == "scanning" || etat == "syncing" || etat == "sync-preparing" || etat == "cleaning")) {
    return "en-cours";
  }
  if (tientIci(enAttente) || tientIci(nonRecus)) return "en-attente";
  if (racine && (etat == "scan-waiting" || etat == "sync-waiting" || etat == "clean-waiting")) {
    return "en-attente";
  }
  return "a-jour";
}

IndexSyncthing::IndexSyncthing(Racines racines, Duree intervalle, SurGeneration surGeneration,
                               std::shared_ptr<SourceDuTemps> horloge)
    : intervalle_(intervalle),
      surGeneration_(std::move(surGeneration)),
      horloge_(horloge),
      publiee_(std::make_shared<const ImageSyncthing>()),
      racines_(std::move(racines)),
      dernierePublication_(horloge->maintenant() - intervalle),
      file_(std::make_unique<File>("cloud.mirune.bureau.syncthing", std::move(horloge))) {}

// The queue is reset first, while the members its tasks use are still whole.
IndexSyncthing::~IndexSyncthing() { file_.reset(); }

void IndexSyncthing::proposer(ImageSyncthing image) {
  auto proposee = std::make_shared<const ImageSyncthing>(std::move(image));
  Duree delai{};
  {
    VerrouTenu tenu(verrou_);
    proposee_ = std::move(proposee);
    // A publication already planned will take this newer snapshot: proposals in between only
    // replace proposee_.
    if (publicationPrevue_) return;
    publicationPrevue_ = true;
    // Counts from the last publication; the constructor sets that one intervalle back, so the
    // first proposal's delay is zero.
    delai = dernierePublication_ + intervalle_ - horloge_->maintenant();
  }
  file_->asyncApres(delai, [this] { publier(); });
}

void IndexSyncthing::publier() {
  std::uint64_t generation = 0;
  Racines racines;
  bool joignable = false;
  {
    VerrouTenu tenu(verrou_);
    publicationPrevue_ = false;
    dernierePublication_ = horloge_->maintenant();
    if (!proposee_) return;
    publiee_ = std::move(proposee_);
    joignable = publiee_->joignable;
    // While Syncthing is unreachable, the roots of the last reachable snapshot, or those given at
    // construction, are kept.
    if (publiee_->joignable) {
      std::vector<std::string> chemins;
      for (const auto& dossier : publiee_->dossiers) chemins.push_back(dossier->chemin);
      racines_ = Racines(std::move(chemins));
    }
    generation = ++generation_;
    racines = racines_;
  }
  surGeneration_(generation, racines, joignable);
}

std::uint64_t IndexSyncthing::generation() const {
  VerrouTenu tenu(verrou_);
  return generation_;
}

Racines IndexSyncthing::racines() const {
  VerrouTenu tenu(verrou_);
  return racines_;
}

bool IndexSyncthing::joignable() const {
  VerrouTenu tenu(verrou_);
  return publiee_->joignable;
}

std::shared_ptr<const ImageSyncthing> IndexSyncthing::image() const {
  VerrouTenu tenu(verrou_);
  return publiee_;
}

std::optional<std::pair<const DossierIndexe*, std::string>> IndexSyncthing::trouver(
    const ImageSyncthing& image, std::string_view chemin) {
  if (!image.joignable) return std::nullopt;
  // The common case (ASCII, already canonical) without the full rule's copies.
  std::optional<std::string> canonique;
  if (Racines::estSaPropreCle(chemin)) {
    canonique.emplace(chemin);
  } else {
    canonique = Racines::canonique(chemin);
  }
  if (!canonique) return std::nullopt;
  const DossierIndexe* meilleur = nullptr;
  for (const auto& dossier : image.dossiers) {
    const std::string& racine = dossier->chemin;
    // A root matches itself or a path continuing with '/', so "/a/bc" is not in "/a/b"; among
    // nested roots, the longest wins.
    const bool dedans = *canonique == racine ||
                        (canonique->size() > racine.size() && canonique->starts_with(racine) &&
                         (*canonique)[racine.size()] == '/');
    if (dedans && (!meilleur || racine.size() > meilleur->chemin.size())) meilleur = dossier.get();
  }
  if (!meilleur) return std::nullopt;
  // Drops the root and its slash; the root itself gives "".
  std::string relatif = canonique->size() == meilleur->chemin.size()
                            ? std::string()
                            : canonique->substr(meilleur->chemin.size() + 1);
  return std::make_pair(meilleur, std::move(relatif));
}

std::vector<std::string> IndexSyncthing::pastilles(std::span<const std::string> chemins) const {
  // One snapshot serves the whole request, so all its badges come from the same published state.
  const std::shared_ptr<const ImageSyncthing> image = this->image();
  std::vector<std::string> pastilles;
  pastilles.reserve(chemins.size());
  for (const std::string& chemin : chemins) {
    const auto trouve = trouver(*image, chemin);
    // A path outside every folder, or any path while Syncthing is unreachable, gets "".
    pastilles.emplace_back(trouve ? trouve->first->pastille(trouve->second) : std::string_view());
  }
  return pastilles;
}

}  // namespace mirune
