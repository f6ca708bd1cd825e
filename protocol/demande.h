// Demande: one request from the extension to the desktop application (the badges of some
// items, the share link of a selection, a send gesture, or the application's state), and
// its request line: one compact JSON object followed by a single 0x0A.
//
// A plain value that owns its paths, held in one buffer; any thread. `ligne` shares no state and
// may run anywhere, the link calls it while holding its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/chemins_en_bloc.h"

namespace mirune {

class Demande {
 public:
  enum class Cas { pastilles, copierLeLien, envoyer, etat };

  // The badge word of each path, in the same order.
  static Demande pastilles(const std::vector<std::string>& chemins);
  static Demande pastillesDuLot(CheminsEnBloc chemins);
  // Copy the share link of the items.
  static Demande copierLeLien(const std::vector<std::string>& chemins);
  // Send the items with the application.
  static Demande envoyer(const std::vector<std::string>& chemins);
  // The application's state: its synced roots and its badge generation.
  static Demande etat();

  Cas cas() const { return cas_; }
  // The request's paths in their order; always empty for `etat`. chemins() makes a copy
  // of each: enBloc() reads them in place.
  std::vector<std::string> chemins() const { return chemins_.enChaines(); }
  const CheminsEnBloc& enBloc() const { return chemins_; }
  std::size_t nombreDeChemins() const { return chemins_.size(); }
  // The word written as "q": "pastilles", "copier-lien", "envoyer" or "etat". It also
  // names a request that got no answer.
  std::string_view mot() const;

  // The complete line to write (the JSON object, then 0x0A), or nothing when the request
  // breaks a limit of the protocol: more than 256 paths, a path longer than 4096 UTF-8
  // bytes, a path that is not valid UTF-8, or a line longer than 524288 bytes with its
  // 0x0A. The same request and identifier always give the same bytes.
  std::optional<std::string> ligne(std::uint64_t id) const;

  // Cuts paths, kept in their order, into consecutive batches of which each makes a
  // `pastilles` line within every limit of the protocol whatever its identifier: at most
  // 256 paths and 524288 bytes. A batch is cut only when the next path would not fit in
  // it. A path that no request can carry (longer than 4096 bytes, or not UTF-8) goes in no
  // batch. No path, no batch.
  static std::vector<std::vector<std::string>> lotsDePastilles(std::vector<std::string> chemins);
  // The same cut made path by path, for a caller that sends each batch as soon as it is
  // complete: ajouter() gives the batch that the path closes (the path then opens the
  // next), finir() the last one. Each batch's paths come in one buffer.
  class DecoupeDesLots {
   public:
    std::optional<CheminsEnBloc> ajouter(std::string_view chemin);
    std::optional<CheminsEnBloc> finir();
    // Paths in the batch not given yet.
    std::size_t enCours() const { return lot_.size(); }

   private:
    CheminsEnBloc lot_;
    std::size_t taille_ = 0;        // of the line of lot_, with the longest identifier
    std::size_t octetsEnJson_ = 0;  // of lot_'s paths as JSON strings
  };

  // Whether a path can be written in a request: valid UTF-8 (a name on Linux may be any
  // bytes), of at most 4096 bytes. A request whose paths all can, and that keeps to the
  // limits of count and line length, has a line.
  static bool cheminEcrivable(std::string_view chemin);
  // How many of these paths, from the first, a request of that kind can carry in one line
  // whatever its identifier: at most 256, and no further than the first path that cannot
  // be written.
  static std::size_t cheminsQuiTiennent(Cas cas, std::span<const std::string> chemins);

  // Same case and, for the cases with paths, the same paths in the same order.
  friend bool operator==(const Demande&, const Demande&) = default;

 private:
  Demande(Cas cas, CheminsEnBloc chemins) : cas_(cas), chemins_(std::move(chemins)) {}

  Cas cas_;
  CheminsEnBloc chemins_;
};

}  // namespace mirune
