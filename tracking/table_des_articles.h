// TableDesArticles: the flat storage behind the tracking store. One record per tracked
// item and per folder that directly holds tracked items, found by the item's key (its
// canonical NFC form) through an open-addressing hash table of record numbers.
//
// A record holds the key once, and the path as the Finder gave it only when that is spelt
// otherwise; the badge as a one-byte code; the state "to ask" or "put aside" as a flag with
// the record linked into a list of its own (so that taking them visits only them); and the
// first of the tracked items directly inside it, each linked to the next, so that
// forgetting a folder visits only its children.
//
// Not thread-safe: the tracking store calls it under its lock. Record numbers stay valid
// until the record is freed; a freed number may be given again to a new record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace mirune {

class TableDesArticles {
 public:
  using Numero = std::uint32_t;
  static constexpr Numero aucun = UINT32_MAX;

  // The lists a record may wait in; a record is in one of them at most.
  enum class Liste : std::uint8_t { aucune, aDemander, enReprise };

  TableDesArticles() = default;
  TableDesArticles(const TableDesArticles&) = delete;
  TableDesArticles& operator=(const TableDesArticles&) = delete;

  // The record of that key, or aucun.
  Numero trouver(std::string_view cle) const;
  // The records of these keys, in `numeros` (as long as `cles`), aucun where there is none.
  // The same as trouver() on each, but the slots, then the records, then the keys' texts
  // of the whole group are fetched ahead of the comparisons, so that their cache misses
  // overlap instead of following one another: what a batch of answers looks up at once.
  void trouverTous(std::span<const std::string_view> cles, std::span<Numero> numeros) const;
  // The record of that key, made untracked with no child when there is none.
  Numero trouverOuCreer(std::string_view cle);

  std::string_view cle(Numero n) const;
  // The path as the Finder gave it when the item was first tracked.
  std::string_view chemin(Numero n) const;

  bool suivi(Numero n) const { return articles_[n].suivi; }
  // Tracks the record as the item of that path (its spelling of the key) and links it into
  // the children of its folder. The record must not be tracked yet.
  void suivre(Numero n, std::string_view chemin);
  // Forgets every item directly inside the folder: each leaves its list and is no longer
  // tracked; its record is freed unless items inside it are still tracked. The folder's
  // own record is freed too when it is left untracked with no child. Each forgotten item
  // that carried a badge is first given to `porteur` (its key and its path), so that the
  // badge can be taken off where it is shown.
  void oublierLesEnfants(
      Numero dossier,
      const std::function<void(std::string_view cle, std::string_view chemin)>& porteur = {});

  std::uint8_t pastille(Numero n) const { return articles_[n].pastille; }
  void poserPastille(Numero n, std::uint8_t code) { articles_[n].pastille = code; }

  Liste liste(Numero n) const { return static_cast<Liste>(articles_[n].liste); }
  // Moves the record into that list (at its end), or out of any list for aucune.
  void mettreDans(Numero n, Liste liste);
  // The first record of a list, and the one after a record in its list; aucun at the end.
  Numero premier(Liste liste) const { return listes_[indice(liste)].premier; }
  Numero suivantDansSaListe(Numero n) const { return articles_[n].suivant; }
  bool vide(Liste liste) const { return premier(liste) == aucun; }
  // How many records a list holds, and the bytes of their keys and of their paths that
  // are spelt otherwise: what copying them out takes.
  std::size_t nombre(Liste liste) const { return listes_[indice(liste)].nombre; }
  std::size_t octets(Liste liste) const { return listes_[indice(liste)].octets; }
  // Takes every record out of that list, calling visiter(cle(n), chemin(n), n) on each once,
  // in no particular order; the list is then empty. A list that holds a good share of the records
  // is read in record order, which the processor reads ahead of, rather than link after link.
  template <typename Visiteur>
  void viderLaListe(Liste liste, Visiteur&& visiter);
  // The same, but in ascending order of the keys. The table keeps its tracked items in
  // that order as they join: only those tracked since the last such call are ordered (and
  // merged in) here, so that asking every item again orders nothing. The walk visits every
  // tracked item: for a list that holds a good share of them.
  template <typename Visiteur>
  void viderLaListeDansLOrdre(Liste liste, Visiteur&& visiter);

  // Hints that the record, or its text, is about to be read: any number, in use or not.
  void precharger(Numero n) const {
    if (n < articles_.size()) __builtin_prefetch(&articles_[n]);
  }
  void prechargerLeTexte(Numero n) const {
    if (n < articles_.size()) __builtin_prefetch(articles_[n].texte.get());
  }

  // Every record number in use is below this bound; suivi() tells the items among them.
  Numero borne() const { return static_cast<Numero>(articles_.size()); }
  bool enUsage(Numero n) const { return articles_[n].texte != nullptr; }

 private:
  struct Article {
    // The key, then the path as given when it differs (preceded then by its length).
    std::unique_ptr<char[]> texte;
    std::uint32_t longueurCle = 0;
    // The next tracked item in the same folder; the next free record once freed.
    Numero frere = aucun;
    Numero premierEnfant = aucun;  // the first tracked item directly inside
    Numero precedent = aucun;      // neighbours in the list the record waits in
    Numero suivant = aucun;
    std::uint8_t pastille = 0;
    std::uint8_t liste = 0;  // a Liste
    bool suivi = false;
    bool autreEcriture : 1 = false;  // the path is kept after the key
    // A Classement: where the record stands in the order of the keys. Bits, so that the
    // record keeps its size.
    std::uint8_t classement : 2 = 0;
  };
  // A tracked record is in classes_ (classe), or waits in aClasser_ to join it (aClasser).
  // Its entry there stays when it is no longer tracked, or freed and given again; the
  // state tells such an entry from a live one, and the next classer() drops it.
  enum Classement : std::uint8_t { horsClassement = 0, aClasser = 1, classe = 2 };
  struct Bouts {
    Numero premier = aucun;
    Numero dernier = aucun;
    std::size_t nombre = 0;
    std::size_t octets = 0;
  };

  // A slot of the hash table: the record number + 1 (0 for an empty slot) and the low 32
  // bits of its key's hash, so that growing the table and probing past other keys read
  // no key.
  struct Alveole {
    Numero occupant = 0;
    std::uint32_t empreinte = 0;
  };

  static std::size_t indice(Liste liste) { return static_cast<std::size_t>(liste) - 1; }
  static std::uint32_t hacher(std::string_view cle);
  // The slot of that key of that hash: where it is, or the empty slot where it would go.
  std::size_t alveole(std::string_view cle, std::uint32_t empreinte) const;
  void agrandir();
  void retirerDeLaTable(Numero n);
  void ecrire(Numero n, std::string_view cle, std::string_view chemin);
  void liberer(Numero n);
  std::size_t octetsDe(Numero n) const;
  // The record is no longer tracked, or freed: its place in the order is let go.
  void declasser(Numero n);
  // Orders the records of aClasser_ still tracked and merges them into classes_.
  void classer();

  std::vector<Article> articles_;
  Numero libres_ = aucun;          // the first free record, linked through `frere`
  std::vector<Alveole> alveoles_;  // a power of two in size
  std::size_t occupees_ = 0;
  Bouts listes_[2];
  std::vector<Numero> classes_;   // tracked records in ascending order of their keys
  std::vector<Numero> aClasser_;  // tracked since the last classer(), in no order
  std::size_t perimees_ = 0;      // entries of classes_ that name no classed record
};

template <typename Visiteur>
void TableDesArticles::viderLaListe(Liste liste, Visiteur&& visiter) {
  Bouts& bouts = listes_[indice(liste)];
  const auto sortir = [&](Numero n) {
    Article& article = articles_[n];
    article.liste = static_cast<std::uint8_t>(Liste::aucune);
    article.precedent = article.suivant = aucun;
    visiter(cle(n), chemin(n), n);
  };
  if (bouts.nombre * 4 >= articles_.size()) {
    const auto code = static_cast<std::uint8_t>(liste);
    for (Numero n = 0; n < borne(); ++n) {
      if (articles_[n].liste == code) sortir(n);
    }
  } else {
    for (Numero n = bouts.premier; n != aucun;) {
      const Numero suivant = articles_[n].suivant;
      sortir(n);
      n = suivant;
    }
  }
  bouts = Bouts{};
}

template <typename Visiteur>
void TableDesArticles::viderLaListeDansLOrdre(Liste liste, Visiteur&& visiter) {
  classer();
  Bouts& bouts = listes_[indice(liste)];
  const auto code = static_cast<std::uint8_t>(liste);
  // The records come in key order, scattered in memory: each is fetched some steps
  // ahead, and its text a few steps after it, so that their cache misses overlap.
  constexpr std::size_t avanceArticle = 16, avanceTexte = 8;
  for (std::size_t i = 0; i < classes_.size() && bouts.nombre > 0; ++i) {
    if (i + avanceArticle < classes_.size())
      __builtin_prefetch(&articles_[classes_[i + avanceArticle]]);
    if (i + avanceTexte < classes_.size())
      __builtin_prefetch(articles_[classes_[i + avanceTexte]].texte.get());
    const Numero n = classes_[i];
    Article& article = articles_[n];
    if (article.liste != code) continue;
    article.liste = static_cast<std::uint8_t>(Liste::aucune);
    article.precedent = article.suivant = aucun;
    --bouts.nombre;
    visiter(cle(n), chemin(n), n);
  }
  bouts = Bouts{};
}

}  // namespace mirune
