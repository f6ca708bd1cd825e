// Suivi: the tracking store. It remembers, for the life of the extension, the roots in
// force, every item for which the Finder asked a badge with the badge last placed on
// it, the items whose badge is still to be asked of the application, and the generation
// of the application's badge data last taken into account. From these it decides which
// items to ask, in which batches, which answers change what the Finder shows, and what
// to clear when the link is lost; it never calls the Finder or the link itself, each
// operation returns what its caller must do.
//
// Any thread may call any operation at any time: each takes the lock once, does all its
// work and releases it. The lock is a leaf: nothing outside the store is called while it
// is held, so the store cannot take part in a lock cycle.
//
// Items are compared by the key of Racines::cle() (their NFC form), so a decomposed and
// a precomposed spelling are one item. The store keeps each item's path as the Finder
// first gave it: that spelling is the one sent to the application and the one that
// every badge change names, since it is the item the Finder knows.
//
// The items live in a flat table (table_des_articles.h): a path is put in canonical form
// once per call, outside the lock, and each item costs one record and its key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/verrou.h"
#include "tracking/racines.h"
#include "tracking/table_des_articles.h"
#include "tracking/tirage.h"

namespace mirune {

class Suivi {
 public:
  // A badge to set on an item: (path, badge identifier), "" meaning no badge.
  using Changement = std::pair<std::string, std::string>;

  Suivi() = default;
  Suivi(const Suivi&) = delete;
  Suivi& operator=(const Suivi&) = delete;

  // What a change of roots asks of the caller.
  struct NouvellesRacines {
    bool changees = false;
    // The items that carried a badge and lie outside the new roots: their badge is taken
    // off at once, in the order of lots(), without waiting for an answer that may never
    // come (the application gone, the request unanswered).
    std::vector<std::string> sansPastille;
    explicit operator bool() const { return changees; }
  };

  // The roots in force (a copy).
  Racines lesRacines() const EXCLUDES(verrou_);
  // Replaces the roots; when they changed, every tracked item is to be asked again and
  // those outside the new roots lose their badge. Roots canonically equal to those in
  // force change nothing.
  NouvellesRacines poserRacines(Racines nouvelles) EXCLUDES(verrou_);
  // Forgets the items directly inside the folder (not the folder itself, nor the items
  // of its sub-folders). A folder without canonical form forgets nothing. The work grows
  // with the folder's own items only. Gives the forgotten items that carried a badge, in
  // the order of lots(), for the caller to clear: once forgotten, no answer and no loss of
  // the link would ever clear them, and the host shows them again as they were when it
  // lists the folder anew.
  std::vector<std::string> oublier(std::string_view dossier) EXCLUDES(verrou_);

  // The Finder wants the badge of an item: tracks it (with no badge placed) if it lies
  // inside a root, and marks it to be asked. False when the path has no canonical form
  // or lies outside every root; the item is then not tracked.
  bool demander(std::string_view chemin) EXCLUDES(verrou_);
  // demander() of each path in order, under one hold of the lock, the canonical forms
  // worked out before it; gives how many paths were taken in (those for which demander()
  // would give true).
  std::int64_t demanderTous(std::span<const std::string_view> chemins) EXCLUDES(verrou_);
  std::int64_t demanderTous(std::span<const std::string> chemins) EXCLUDES(verrou_);
  // Takes every item to ask, in ascending code-point order of their keys, cut into
  // batches that each make one `pastilles` request (Demande::lotsDePastilles: at most
  // Protocole::cheminsMax paths and a line within Protocole::ligneMax); no batch when
  // there is nothing to ask. An item that no request can carry is taken and left out.
  std::vector<std::vector<std::string>> lots() EXCLUDES(verrou_);
  // The same items taken the same way, their batches to be made one by one afterwards,
  // outside the lock: the caller can send the first while the next are not made yet.
  Tirage tirer() EXCLUDES(verrou_);
  // Applies the identifiers answered for a batch, position by position, and gives the
  // badges that change, in the order of the batch. An answer of another length than the
  // batch changes nothing. Items forgotten meanwhile are skipped; an item outside the
  // roots, or answered with a word that names no badge, ends with no badge.
  std::vector<Changement> appliquer(std::span<const std::string_view> lot,
                                    std::span<const std::string> identifiants) EXCLUDES(verrou_);
  std::vector<Changement> appliquer(std::span<const std::string> lot,
                                    std::span<const std::string> identifiants) EXCLUDES(verrou_);
  // The same for a batch of a round of tirer(), given with its items' records as the round
  // gave them (Tirage::numerosDuLot): those still holding their path are not looked up by
  // key. When any of them no longer does (forgotten since, its record given to another
  // item), the batch is applied as above.
  std::vector<Changement> appliquer(std::span<const std::string_view> lot,
                                    std::span<const std::uint32_t> numeros,
                                    std::span<const std::string> identifiants) EXCLUDES(verrou_);
  // A batch got no answer: its items still tracked and not to be asked already wait
  // aside, to be asked again after reprendre(). Paths that are not tracked are skipped.
  void remettre(std::span<const std::string_view> lot) EXCLUDES(verrou_);
  void remettre(std::span<const std::string> lot) EXCLUDES(verrou_);
  // The items put aside by remettre() are to be asked at the next send; true when there
  // was any. Anything that asks an item again (demander, a new generation, new roots,
  // toutEffacer) takes it from aside as well, so that it is asked once.
  bool reprendre() EXCLUDES(verrou_);
  // Records the application's badge generation; true when it differs from the one
  // recorded (or none was), and then every tracked item is to be asked again.
  bool generation(std::uint64_t nouvelle) EXCLUDES(verrou_);
  // The link is lost: every badge placed is forgotten (the items stay tracked and are
  // all to be asked again) and so is the generation. Gives the items that carried a
  // badge, in the order of lots(), for the caller to clear in the Finder.
  std::vector<std::string> toutEffacer() EXCLUDES(verrou_);

 private:
  using Numero = TableDesArticles::Numero;
  using Liste = TableDesArticles::Liste;

  // demander() of an item in canonical form, given by its key and its spelling.
  bool noter(std::string_view cle, std::string_view chemin) REQUIRES(verrou_);
  void toutRedemander() REQUIRES(verrou_);
  // Sets the answered badge on the tracked item of record n and key `cle`; a change is
  // added to `changements`.
  void poserLaReponse(Numero n, std::string_view cle, std::string_view identifiant,
                      std::vector<Changement>& changements) REQUIRES(verrou_);

  mutable Verrou verrou_;
  Racines racines_ GUARDED_BY(verrou_);
  // Every tracked item, its badge and whether it is to be asked (or put aside). Items
  // leave only through oublier().
  TableDesArticles articles_ GUARDED_BY(verrou_);
  std::optional<std::uint64_t> generation_ GUARDED_BY(verrou_);
};

}  // namespace mirune
