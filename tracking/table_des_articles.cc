#include "tracking/table_des_articles.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "tracking/ordre_des_cles.h"

namespace mirune {
namespace {

// The folder of a key: its text before the last "/", or "/" itself for a key directly
// under the file system's root.
std::string_view dossierDe(std::string_view cle) {
  const std::size_t barre = cle.rfind('/');
  return barre == 0 ? cle.substr(0, 1) : cle.substr(0, barre);
}

}  // namespace

std::uint32_t TableDesArticles::hacher(std::string_view cle) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(cle));
}

std::size_t TableDesArticles::alveole(std::string_view cle, std::uint32_t empreinte) const {
  const std::size_t masque = alveoles_.size() - 1;
  for (std::size_t i = empreinte & masque;; i = (i + 1) & masque) {
    const Alveole& a = alveoles_[i];
    if (a.occupant == 0 || (a.empreinte == empreinte && this->cle(a.occupant - 1) == cle)) return i;
  }
}

TableDesArticles::Numero TableDesArticles::trouver(std::string_view cle) const {
  if (alveoles_.empty()) return aucun;
  const Numero occupant = alveoles_[alveole(cle, hacher(cle))].occupant;
  return occupant == 0 ? aucun : occupant - 1;
}

void TableDesArticles::trouverTous(std::span<const std::string_view> cles,
                                   std::span<Numero> numeros) const {
  if (alveoles_.empty()) {
    std::fill(numeros.begin(), numeros.end(), aucun);
    return;
  }
  const std::size_t masque = alveoles_.size() - 1;
  // By groups that the processor can keep in flight and in its first-level cache.
  constexpr std::size_t groupe = 64;
  std::uint32_t empreintes[groupe];
  for (std::size_t debut = 0; debut < cles.size(); debut += groupe) {
    const std::size_t fin = std::min(cles.size(), debut + groupe);
    for (std::size_t i = debut; i < fin; ++i) {
      empreintes[i - debut] = hacher(cles[i]);
      __builtin_prefetch(&alveoles_[empreintes[i - debut] & masque]);
    }
    // The first occupant of each home slot is, nearly always, the key looked for.
    for (std::size_t i = debut; i < fin; ++i) {
      const Numero occupant = alveoles_[empreintes[i - debut] & masque].occupant;
      if (occupant != 0) __builtin_prefetch(&articles_[occupant - 1]);
    }
    for (std::size_t i = debut; i < fin; ++i) {
      const Numero occupant = alveoles_[empreintes[i - debut] & masque].occupant;
      if (occupant != 0) __builtin_prefetch(articles_[occupant - 1].texte.get());
    }
    for (std::size_t i = debut; i < fin; ++i) {
      const Numero occupant = alveoles_[alveole(cles[i], empreintes[i - debut])].occupant;
      numeros[i] = occupant == 0 ? aucun : occupant - 1;
    }
  }
}

TableDesArticles::Numero TableDesArticles::trouverOuCreer(std::string_view cle) {
  // At most three slots in four in use keeps the runs of linear probing short.
  if ((occupees_ + 1) * 4 > alveoles_.size() * 3) agrandir();
  const std::uint32_t empreinte = hacher(cle);
  const std::size_t i = alveole(cle, empreinte);
  if (alveoles_[i].occupant != 0) return alveoles_[i].occupant - 1;

  Numero n = libres_;
  if (n != aucun) {
    libres_ = articles_[n].frere;
    articles_[n].frere = aucun;
  } else {
    n = static_cast<Numero>(articles_.size());
    articles_.emplace_back();
  }
  ecrire(n, cle, cle);
  alveoles_[i] = {n + 1, empreinte};
  ++occupees_;
  return n;
}

// The keys differ, so each entry goes to the first empty slot from its home.
void TableDesArticles::agrandir() {
  std::vector<Alveole> anciennes(alveoles_.empty() ? 16 : 2 * alveoles_.size());
  anciennes.swap(alveoles_);
  const std::size_t masque = alveoles_.size() - 1;
  for (const Alveole& a : anciennes) {
    if (a.occupant == 0) continue;
    std::size_t i = a.empreinte & masque;
    while (alveoles_[i].occupant != 0) i = (i + 1) & masque;
    alveoles_[i] = a;
  }
}

// Linear probing without tombstones: the entries after the freed slot that would no
// longer be found from their home slot move back into it.
void TableDesArticles::retirerDeLaTable(Numero n) {
  const std::size_t masque = alveoles_.size() - 1;
  std::size_t libre = hacher(cle(n)) & masque;
  while (alveoles_[libre].occupant != n + 1) libre = (libre + 1) & masque;
  for (std::size_t j = (libre + 1) & masque; alveoles_[j].occupant != 0; j = (j + 1) & masque) {
    const std::size_t origine = alveoles_[j].empreinte & masque;
    // The entry at j stays when its home lies cyclically in (libre, j].
    const bool reste =
        libre < j ? (origine > libre && origine <= j) : (origine > libre || origine <= j);
    if (reste) continue;
    alveoles_[libre] = alveoles_[j];
    libre = j;
  }
  alveoles_[libre] = {};
  --occupees_;
}

void TableDesArticles::ecrire(Numero n, std::string_view cle, std::string_view chemin) {
  Article& article = articles_[n];
  article.longueurCle = static_cast<std::uint32_t>(cle.size());
  article.autreEcriture = chemin != cle;
  if (!article.autreEcriture) {
    auto texte = std::make_unique_for_overwrite<char[]>(cle.size());
    std::memcpy(texte.get(), cle.data(), cle.size());
    article.texte = std::move(texte);
    return;
  }
  const auto longueur = static_cast<std::uint32_t>(chemin.size());
  auto texte = std::make_unique_for_overwrite<char[]>(sizeof longueur + cle.size() + chemin.size());
  std::memcpy(texte.get(), &longueur, sizeof longueur);
  std::memcpy(texte.get() + sizeof longueur, cle.data(), cle.size());
  std::memcpy(texte.get() + sizeof longueur + cle.size(), chemin.data(), chemin.size());
  article.texte = std::move(texte);
}

std::string_view TableDesArticles::cle(Numero n) const {
  const Article& article = articles_[n];
  const char* debut = article.texte.get() + (article.autreEcriture ? sizeof(std::uint32_t) : 0);
  return {debut, article.longueurCle};
}

std::string_view TableDesArticles::chemin(Numero n) const {
  const Article& article = articles_[n];
  if (!article.autreEcriture) return cle(n);
  std::uint32_t longueur = 0;
  std::memcpy(&longueur, article.texte.get(), sizeof longueur);
  return {article.texte.get() + sizeof longueur + article.longueurCle, longueur};
}

void TableDesArticles::suivre(Numero n, std::string_view chemin) {
  if (chemin != this->chemin(n)) {
    const std::string cle(this->cle(n));  // the text is about to be replaced
    ecrire(n, cle, chemin);
  }
  articles_[n].suivi = true;
  if (articles_[n].classement == horsClassement) {
    articles_[n].classement = aClasser;
    aClasser_.push_back(n);
  }
  const Numero dossier = trouverOuCreer(dossierDe(cle(n)));
  articles_[n].frere = articles_[dossier].premierEnfant;
  articles_[dossier].premierEnfant = n;
}

void TableDesArticles::oublierLesEnfants(
    Numero dossier, const std::function<void(std::string_view, std::string_view)>& porteur) {
  Numero enfant = std::exchange(articles_[dossier].premierEnfant, aucun);
  while (enfant != aucun) {
    const Numero suivant = std::exchange(articles_[enfant].frere, aucun);
    if (porteur && articles_[enfant].pastille != 0) porteur(cle(enfant), chemin(enfant));
    mettreDans(enfant, Liste::aucune);
    articles_[enfant].suivi = false;
    articles_[enfant].pastille = 0;
    declasser(enfant);
    // A folder whose items are still tracked keeps its record for them.
    if (articles_[enfant].premierEnfant == aucun) liberer(enfant);
    enfant = suivant;
  }
  if (!articles_[dossier].suivi) liberer(dossier);
}

void TableDesArticles::mettreDans(Numero n, Liste liste) {
  Article& article = articles_[n];
  if (article.liste == static_cast<std::uint8_t>(liste)) return;
  if (article.liste != static_cast<std::uint8_t>(Liste::aucune)) {
    Bouts& bouts = listes_[indice(static_cast<Liste>(article.liste))];
    (article.precedent == aucun ? bouts.premier : articles_[article.precedent].suivant) =
        article.suivant;
    (article.suivant == aucun ? bouts.dernier : articles_[article.suivant].precedent) =
        article.precedent;
    article.precedent = article.suivant = aucun;
    --bouts.nombre;
    bouts.octets -= octetsDe(n);
  }
  article.liste = static_cast<std::uint8_t>(liste);
  if (liste == Liste::aucune) return;
  Bouts& bouts = listes_[indice(liste)];
  article.precedent = bouts.dernier;
  (bouts.dernier == aucun ? bouts.premier : articles_[bouts.dernier].suivant) = n;
  bouts.dernier = n;
  ++bouts.nombre;
  bouts.octets += octetsDe(n);
}

std::size_t TableDesArticles::octetsDe(Numero n) const {
  const Article& article = articles_[n];
  return article.longueurCle + (article.autreEcriture ? chemin(n).size() : 0);
}

void TableDesArticles::liberer(Numero n) {
  retirerDeLaTable(n);
  declasser(n);
  // An entry of aClasser_ stays until the next classer(): the record keeps the state
  // that says so, whichever item it is given to next, so that it is never entered twice.
  const bool aClasserEncore = articles_[n].classement == aClasser;
  articles_[n] = Article{};
  if (aClasserEncore) articles_[n].classement = aClasser;
  articles_[n].frere = libres_;
  libres_ = n;
}

void TableDesArticles::declasser(Numero n) {
  if (articles_[n].classement != classe) return;
  articles_[n].classement = horsClassement;
  ++perimees_;
}

void TableDesArticles::classer() {
  if (aClasser_.empty() && perimees_ == 0) return;
  // The new records still tracked, ordered by key. A record in aClasser_ is there once.
  std::vector<Numero> nouveaux;
  nouveaux.reserve(aClasser_.size());
  for (const Numero n : aClasser_) {
    if (enUsage(n) && articles_[n].suivi) {
      nouveaux.push_back(n);
    } else {
      articles_[n].classement = horsClassement;
    }
  }
  std::vector<Numero>().swap(aClasser_);
  {
    std::vector<std::string_view> cles;
    cles.reserve(nouveaux.size());
    for (const Numero n : nouveaux) cles.push_back(cle(n));
    const std::vector<std::uint32_t> ordre = ordreCroissant(cles);
    std::vector<Numero> ordonnes;
    ordonnes.reserve(nouveaux.size());
    for (const std::uint32_t i : ordre) ordonnes.push_back(nouveaux[i]);
    nouveaux.swap(ordonnes);
  }
  // The entries of records still classed; those of records that left, or that wait in
  // `nouveaux` under another key, go.
  std::vector<Numero> anciens;
  if (perimees_ == 0) {
    anciens.swap(classes_);
  } else {
    anciens.reserve(classes_.size() - std::min(perimees_, classes_.size()));
    for (const Numero n : classes_) {
      if (articles_[n].classement == classe) anciens.push_back(n);
    }
    std::vector<Numero>().swap(classes_);
  }
  const auto avant = [this](Numero a, Numero b) { return cle(a) < cle(b); };
  std::vector<Numero> fusion;
  fusion.reserve(anciens.size() + nouveaux.size());
  if (nouveaux.size() * 16 < anciens.size()) {
    // A few among many: each finds its place by halving, the rest is copied in runs.
    auto depuis = anciens.begin();
    for (const Numero n : nouveaux) {
      const auto place = std::upper_bound(depuis, anciens.end(), n, avant);
      fusion.insert(fusion.end(), depuis, place);
      fusion.push_back(n);
      depuis = place;
    }
    fusion.insert(fusion.end(), depuis, anciens.end());
  } else {
    std::merge(anciens.begin(), anciens.end(), nouveaux.begin(), nouveaux.end(),
               std::back_inserter(fusion), avant);
  }
  for (const Numero n : nouveaux) articles_[n].classement = classe;
  classes_.swap(fusion);
  perimees_ = 0;
}

}  // namespace mirune
