// CheminsEnBloc: a list of paths held in one buffer, their bytes one after the other and
// the end of each beside them. A batch of a few hundred paths then costs two allocations
// instead of one per path, made where the batch is made and freed where it is let go,
// and it is read as views, in place.
//
// A plain value; any thread, one at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

class CheminsEnBloc {
 public:
  CheminsEnBloc() = default;
  explicit CheminsEnBloc(const std::vector<std::string>& chemins) {
    std::size_t octets = 0;
    for (const std::string& chemin : chemins) octets += chemin.size();
    reserver(chemins.size(), octets);
    for (const std::string& chemin : chemins) ajouter(chemin);
  }

  void reserver(std::size_t nombre, std::size_t octets) {
    fins_.reserve(nombre);
    textes_.reserve(octets);
  }
  void ajouter(std::string_view chemin) {
    textes_.append(chemin);
    fins_.push_back(textes_.size());
    octetsEnJson_.reset();
  }

  // What the paths take as JSON strings on a request line, when whoever made the list
  // measured them (and found each of them writable): the line is then not measured again.
  // Any path added afterwards forgets it.
  void noterOctetsEnJson(std::size_t octets) { octetsEnJson_ = octets; }
  std::optional<std::size_t> octetsEnJson() const { return octetsEnJson_; }

  std::size_t size() const { return fins_.size(); }
  bool empty() const { return fins_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t debut = i == 0 ? 0 : fins_[i - 1];
    return std::string_view(textes_).substr(debut, fins_[i] - debut);
  }
  // Every path's bytes, one after the other.
  std::size_t octets() const { return textes_.size(); }

  // The paths as views into this list, valid while it lives and is not changed.
  std::vector<std::string_view> vues() const {
    std::vector<std::string_view> vues;
    vues.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) vues.push_back((*this)[i]);
    return vues;
  }
  // The paths as strings of their own.
  std::vector<std::string> enChaines() const {
    std::vector<std::string> chaines;
    chaines.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) chaines.emplace_back((*this)[i]);
    return chaines;
  }

  // The same paths in the same order.
  friend bool operator==(const CheminsEnBloc& a, const CheminsEnBloc& b) {
    return a.textes_ == b.textes_ && a.fins_ == b.fins_;
  }

 private:
  std::string textes_;
  std::vector<std::size_t> fins_;
  std::optional<std::size_t> octetsEnJson_;
};

}  // namespace mirune
