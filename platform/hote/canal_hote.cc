/*
 * Turns host calls and extension effects into one-line JSON objects and back, and cuts an incoming
 * byte stream into lines. Writing opens each object with the case's word under "appel" or "effet",
 * then appends each field with a leading comma; texts that are not UTF-8 travel as {"octets":hex}.
 * Reading parses a line with a reused simdjson parser and maps its keys, refusing duplicates. It
 * then picks the variant alternative whose word matches and fills it with that type's
 * lireLesChamps overload; every failure becomes a LigneIllisible with a reason. DecoupeurDeLignes
 * takes bytes through ajouter and hands out complete lines through suivante, flagging lines beyond
 * its limit.
 */
#include "platform/hote/canal_hote.h"

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <variant>

#include "platform/base/ecriture_json.h"
#include "platform/base/texte.h"
#include "platform/hote/menu.h"

namespace mirune {
namespace {

using Element = simdjson::dom::element;
using Champs = std::map<std::string_view, Element>;

// ---- Writing ---------------------------------------------------------------------------

void cle(std::string& sortie, std::string_view nom) {
  // Every field follows the opening pair that debut writes, so the comma always goes before the
  // key and the object never ends with a stray comma.
  sortie.push_back(',');
  json::ecrireChaine(sortie, nom);
  sortie.push_back(':');
}

// Indexed by a nibble, 0 to 15.
constexpr char chiffres[] = "0123456789abcdef";

// A text as JSON: a string when it is UTF-8; otherwise (a file name in another encoding)
// {"octets":"<its bytes in lower-case hexadecimal>"}, so that any byte string travels.
void valeurTexte(std::string& sortie, std::string_view valeur) {
  if (estUtf8Valide(valeur)) {
    json::ecrireChaine(sortie, valeur);
    return;
  }
  sortie += "{\"octets\":\"";
  for (const char c : valeur) {
    const auto octet = static_cast<unsigned char>(c);
    // High nibble first: the text "caf\xE9" gives 63 61 66 e9, written as {"octets":"636166e9"},
    // which octetsDe turns back into the same four bytes.
    sortie.push_back(chiffres[octet >> 4]);
    sortie.push_back(chiffres[octet & 0xF]);
  }
  sortie += "\"}";
}

void texte(std::string& sortie, std::string_view nom, std::string_view valeur) {
  cle(sortie, nom);
  valeurTexte(sortie, valeur);
}

template <typename Entier>
void entier(std::string& sortie, std::string_view nom, Entier valeur) {
  cle(sortie, nom);
  json::ecrireEntier(sortie, valeur);
}

// Accepts any container of std::string, including the one EffetDossiers fills by range insert;
// each element goes through valeurTexte, so an item that is not UTF-8 becomes a byte object inside
// the array.
template <typename Textes>
void textes(std::string& sortie, std::string_view nom, const Textes& valeurs) {
  cle(sortie, nom);
  sortie.push_back('[');
  bool premier = true;
  for (const std::string& valeur : valeurs) {
    if (!premier) sortie.push_back(',');
    premier = false;
    valeurTexte(sortie, valeur);
  }
  sortie.push_back(']');
}

void paire(std::string& sortie, double a, double b) {
  sortie.push_back('[');
  json::ecrireNombre(sortie, a);
  sortie.push_back(',');
  json::ecrireNombre(sortie, b);
  sortie.push_back(']');
}

// {"<genre>":"<mot>"
std::string debut(std::string_view genre, std::string_view mot) {
  // Leaves the object open; ecrireAppel and ecrireEffet append the fields and then the closing
  // brace.
  std::string sortie = "{";
  json::ecrireChaine(sortie, genre);
  sortie.push_back(':');
  json::ecrireChaine(sortie, mot);
  return sortie;
}

void contexte(std::string& sortie, const Contexte& valeur) {
  // Absent parts are left out entirely, and the reader treats a missing key and a null one alike.
  if (valeur.selection) textes(sortie, "selection", *valeur.selection);
  if (valeur.cible) texte(sortie, "cible", *valeur.cible);
}

// Every level other than erreur is written as "defaut", and the reader accepts exactly these two
// words.
constexpr std::string_view motDeNiveau(Niveau niveau) {
  return niveau == Niveau::erreur ? "erreur" : "defaut";
}

// The fields of each kind, after its word.
void ecrireLesChamps(std::string& sortie, const AppelObserver& appel) {
  // std::visit picks one of these overloads per case, and the key names must match those read by
  // the lireLesChamps overload of the same type.
  texte(sortie, "chemin", appel.chemin);
}
void ecrireLesChamps(std::string& sortie, const AppelNePlusObserver& appel) {
  texte(sortie, "chemin", appel.chemin);
}
void ecrireLesChamps(std::string& sortie, const AppelPastille& appel) {
  texte(sortie, "chemin", appel.chemin);
}
void ecrireLesChamps(std::string& sortie, const AppelMenu& appel) {
  entier(sortie, "genre", appel.genre);
  contexte(sortie, appel.contexte);
}
void ecrireLesChamps(std::string& sortie, const AppelChoisir& appel) {
  entier(sortie, "article", appel.article);
  contexte(sortie, appel.contexte);
}

void ecrireLesChamps(std::string& sortie, const EffetPret& effet) {
  texte(sortie, "classe", effet.classe);
  entier(sortie, "pid", effet.pid);
}
void ecrireLesChamps(std::string& sortie, const EffetDossiers& effet) {
  textes(sortie, "dossiers", effet.dossiers);
}
void ecrireLesChamps(std::string& sortie, const EffetImage& effet) {
  texte(sortie, "identifiant", effet.identifiant);
  texte(sortie, "libelle", effet.libelle);
  // The logical size is a pair [width,height], and each representation becomes
  // {"pixels":[w,h],"points":[w,h]}.
  cle(sortie, "taille");
  paire(sortie, effet.taille.width, effet.taille.height);
  cle(sortie, "representations");
  sortie.push_back('[');
  bool premier = true;
  for (const RepresentationDImage& r : effet.representations) {
    if (!premier) sortie.push_back(',');
    premier = false;
    sortie += "{\"pixels\":";
    paire(sortie, r.largeur, r.hauteur);
    sortie += ",\"points\":";
    paire(sortie, r.points.width, r.points.height);
    sortie.push_back('}');
  }
  sortie.push_back(']');
}
void ecrireLesChamps(std::string& sortie, const EffetPastille& effet) {
  texte(sortie, "identifiant", effet.identifiant);
  texte(sortie, "chemin", effet.chemin);
}
void ecrireLesChamps(std::string& sortie, const EffetMenu& effet) {
  cle(sortie, "articles");
  // null, meaning no menu, stays distinct from an empty menu written as []; lireArticles maps a
  // missing or null key back to no menu.
  if (!effet.articles) {
    sortie += "null";
    return;
  }
  sortie.push_back('[');
  for (std::size_t i = 0; i < effet.articles->size(); ++i) {
    const ArticleDeMenu& article = (*effet.articles)[i];
    // The title is the first key inside the article object and is written by hand, because cle
    // would put a comma right after the brace.
    sortie += i == 0 ? "{" : ",{";
    json::ecrireChaine(sortie, "titre");
    sortie.push_back(':');
    valeurTexte(sortie, article.titre);
    texte(sortie, "action", article.action);
    texte(sortie, "touche", article.touche);
    sortie.push_back('}');
  }
  sortie.push_back(']');
}
void ecrireLesChamps(std::string& sortie, const EffetChoisi& effet) {
  entier(sortie, "article", effet.article);
  texte(sortie, "action", effet.action);
}
void ecrireLesChamps(std::string& sortie, const EffetJournal& effet) {
  texte(sortie, "niveau", motDeNiveau(effet.entree.niveau));
  texte(sortie, "sous-systeme", effet.entree.sousSysteme);
  texte(sortie, "categorie", effet.entree.categorie);
  texte(sortie, "phrase", effet.entree.phrase);
}
void ecrireLesChamps(std::string& sortie, const EffetErreur& effet) {
  // A line of 0 is left out, and the reader sets ligne only when the key is present and not null.
  if (effet.ligne != 0) entier(sortie, "ligne", effet.ligne);
  texte(sortie, "raison", effet.raison);
}

// ---- Reading ---------------------------------------------------------------------------

LigneIllisible illisible(std::string raison) { return LigneIllisible{std::move(raison)}; }

// For example, nomme("clé absente :", "pid") gives « clé absente : « pid » », the reason carried
// by a LigneIllisible.
std::string nomme(std::string_view debutDePhrase, std::string_view nom) {
  std::string phrase(debutDePhrase);
  phrase += " « ";
  phrase += nom;
  phrase += " »";
  return phrase;
}

// The object's values by key; nothing when a key appears twice.
std::optional<Champs> lesChamps(simdjson::dom::object objet) {
  // simdjson keeps every duplicate key while iterating, but the map would keep only the first one,
  // so a repeated key makes the whole object unreadable. Keys and elements point into the parser's
  // memory.
  Champs champs;
  for (auto [nom, valeur] : objet) {
    if (!champs.emplace(nom, valeur).second) return std::nullopt;
  }
  return champs;
}

// A null value counts as an absent one.
std::optional<Element> valeurDe(const Champs& champs, std::string_view nom) {
  const auto trouvee = champs.find(nom);
  // A null value counts as absent, so optional fields may be sent as null, while a required field
  // sent as null is reported as a missing key.
  if (trouvee == champs.end() || trouvee->second.is_null()) return std::nullopt;
  return trouvee->second;
}

// The readers below give the value, or an unreadable line naming the key.
template <typename T>
using Lu = std::variant<T, LigneIllisible>;

template <typename T>
bool echec(const Lu<T>& lu) {
  return std::holds_alternative<LigneIllisible>(lu);
}

// Upper-case digits are also accepted, even though the writer emits only lower case.
std::optional<int> chiffreHexadecimal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The bytes of {"octets":"<hex>"}, nothing else in the object.
Lu<std::string> octetsDe(simdjson::dom::object objet, std::string_view nom) {
  const auto champs = lesChamps(objet);
  std::string_view hexa;
  // The object must hold exactly one key, "octets", whose value is a string of even length;
  // simdjson's get returns a nonzero error on a wrong type.
  if (!champs || champs->size() != 1 || !champs->contains("octets") ||
      champs->at("octets").get_string().get(hexa) || hexa.size() % 2 != 0) {
    return illisible(nomme("octets illisibles pour", nom));
  }
  std::string valeur;
  valeur.reserve(hexa.size() / 2);
  for (std::size_t i = 0; i < hexa.size(); i += 2) {
    const auto fort = chiffreHexadecimal(hexa[i]);
    const auto faible = chiffreHexadecimal(hexa[i + 1]);
    if (!fort || !faible) return illisible(nomme("octets illisibles pour", nom));
    // Two digits make one byte: "e9" gives fort 14 and faible 9, and (14<<4)|9 = 233 = 0xE9.
    valeur.push_back(static_cast<char>((*fort << 4) | *faible));
  }
  return valeur;
}

// A text: a string, or the bytes of a text that is not UTF-8 (valeurTexte).
Lu<std::string> texteDe(Element element, std::string_view nom) {
  std::string valeur;
  simdjson::dom::object objet;
  std::string_view chaine;
  // A simdjson get returns an error code, where zero means success, so the negation takes the
  // branch whose type matched.
  if (!element.get_object().get(objet)) {
    auto lu = octetsDe(objet, nom);
    if (echec(lu)) return lu;
    valeur = std::get<std::string>(std::move(lu));
  } else if (!element.get_string().get(chaine)) {
    valeur = chaine;
  } else {
    return illisible(nomme("valeur de type inattendu pour", nom));
  }
  // A NUL byte is refused whether it arrived as a JSON escape in a string or as "00" in the
  // hexadecimal form.
  if (valeur.find('\0') != std::string::npos) {
    return illisible(nomme("caractère nul dans", nom));
  }
  return valeur;
}

Lu<std::string> texteRequis(const Champs& champs, std::string_view nom) {
  const auto element = valeurDe(champs, nom);
  if (!element) return illisible(nomme("clé absente :", nom));
  return texteDe(*element, nom);
}

Lu<std::optional<std::string>> texteFacultatif(const Champs& champs, std::string_view nom) {
  const auto element = valeurDe(champs, nom);
  // An absent or null key is a success with no value, not a failure.
  if (!element) return std::optional<std::string>();
  auto lu = texteDe(*element, nom);
  if (echec(lu)) return std::get<LigneIllisible>(std::move(lu));
  return std::optional<std::string>(std::get<std::string>(std::move(lu)));
}

Lu<std::vector<std::string>> textesDe(Element element, std::string_view nom) {
  simdjson::dom::array tableau;
  if (element.get_array().get(tableau))
    return illisible(nomme("valeur de type inattendu pour", nom));
  std::vector<std::string> valeurs;
  for (Element item : tableau) {
    auto lu = texteDe(item, nom);
    if (echec(lu)) return std::get<LigneIllisible>(std::move(lu));
    valeurs.push_back(std::get<std::string>(std::move(lu)));
  }
  return valeurs;
}

Lu<std::uint64_t> naturelDe(Element element, std::string_view nom) {
  std::uint64_t valeur = 0;
  // Negative integers and numbers that simdjson holds as doubles fail this conversion.
  if (element.get_uint64().get(valeur)) {
    return illisible(nomme("entier positif ou nul attendu pour", nom));
  }
  return valeur;
}

Lu<std::uint64_t> naturelRequis(const Champs& champs, std::string_view nom) {
  const auto element = valeurDe(champs, nom);
  if (!element) return illisible(nomme("clé absente :", nom));
  return naturelDe(*element, nom);
}

Lu<std::int64_t> entierRequis(const Champs& champs, std::string_view nom) {
  const auto element = valeurDe(champs, nom);
  if (!element) return illisible(nomme("clé absente :", nom));
  std::int64_t valeur = 0;
  if (element->get_int64().get(valeur)) return illisible(nomme("entier attendu pour", nom));
  return valeur;
}

// [a, b] of two numbers.
Lu<NSSize> tailleDe(Element element, std::string_view nom) {
  simdjson::dom::array tableau;
  // Exactly two elements are required, which keeps valeurs[i++] inside the array below.
  if (element.get_array().get(tableau) || tableau.size() != 2) {
    return illisible(nomme("paire de nombres attendue pour", nom));
  }
  double valeurs[2] = {0, 0};
  std::size_t i = 0;
  for (Element item : tableau) {
    if (item.get_double().get(valeurs[i++])) {
      return illisible(nomme("paire de nombres attendue pour", nom));
    }
  }
  return NSSize{valeurs[0], valeurs[1]};
}

Lu<Contexte> contexteDe(const Champs& champs) {
  Contexte valeur;
  // A missing or null selection leaves Contexte's selection empty, which the writer in turn omits.
  if (const auto selection = valeurDe(champs, "selection")) {
    auto lu = textesDe(*selection, "selection");
    if (echec(lu)) return std::get<LigneIllisible>(std::move(lu));
    valeur.selection = std::get<std::vector<std::string>>(std::move(lu));
  }
  auto cible = texteFacultatif(champs, "cible");
  if (echec(cible)) return std::get<LigneIllisible>(std::move(cible));
  valeur.cible = std::get<std::optional<std::string>>(std::move(cible));
  return valeur;
}

// Moves the value read into `sortie`, or gives the reason it could not be read.
template <typename T, typename U>
std::optional<LigneIllisible> prendre(Lu<T> lu, U& sortie) {
  // The value is assigned to a field that may have another type, for example a uint64 read into
  // article or an int64 into pid.
  if (echec(lu)) return std::get<LigneIllisible>(std::move(lu));
  sortie = std::get<T>(std::move(lu));
  return std::nullopt;
}

std::optional<LigneIllisible> lireRepresentations(const Champs& champs,
                                                  std::vector<RepresentationDImage>& sortie) {
  const auto element = valeurDe(champs, "representations");
  if (!element) return illisible(nomme("clé absente :", "representations"));
  simdjson::dom::array tableau;
  if (element->get_array().get(tableau)) {
    return illisible(nomme("valeur de type inattendu pour", "representations"));
  }
  for (Element item : tableau) {
    simdjson::dom::object objet;
    if (item.get_object().get(objet)) {
      return illisible(nomme("valeur de type inattendu pour", "representations"));
    }
    const auto sous = lesChamps(objet);
    if (!sous) return illisible("clé en double");
    RepresentationDImage representation;
    NSSize pixels;
    const auto elementPixels = valeurDe(*sous, "pixels");
    const auto elementPoints = valeurDe(*sous, "points");
    if (!elementPixels || !elementPoints) return illisible("représentation incomplète");
    if (auto e = prendre(tailleDe(*elementPixels, "pixels"), pixels)) return e;
    if (auto e = prendre(tailleDe(*elementPoints, "points"), representation.points)) return e;
    // The pixel sizes arrive as doubles and must be whole numbers from 0 to 4294967295. The range
    // test runs first, because casting an out-of-range double to uint32 is undefined; NaN fails
    // every comparison. For example, 1.5 casts to 1, and 1.0 != 1.5 refuses it.
    constexpr double maximum = std::numeric_limits<std::uint32_t>::max();
    if (!(pixels.width >= 0 && pixels.width <= maximum && pixels.height >= 0 &&
          pixels.height <= maximum) ||
        pixels.width != static_cast<double>(static_cast<std::uint32_t>(pixels.width)) ||
        pixels.height != static_cast<double>(static_cast<std::uint32_t>(pixels.height))) {
      return illisible(nomme("entiers attendus pour", "pixels"));
    }
    representation.largeur = static_cast<std::uint32_t>(pixels.width);
    representation.hauteur = static_cast<std::uint32_t>(pixels.height);
    sortie.push_back(representation);
  }
  return std::nullopt;
}

std::optional<LigneIllisible> lireArticles(const Champs& champs,
                                           std::optional<std::vector<ArticleDeMenu>>& sortie) {
  const auto element = valeurDe(champs, "articles");
  // A missing or null key leaves sortie with no value, which is the same as no menu.
  if (!element) return std::nullopt;  // no menu
  simdjson::dom::array tableau;
  if (element->get_array().get(tableau)) {
    return illisible(nomme("valeur de type inattendu pour", "articles"));
  }
  // Engaged before the loop, so that [] gives an empty list rather than no menu.
  sortie.emplace();
  for (Element item : tableau) {
    simdjson::dom::object objet;
    if (item.get_object().get(objet)) {
      return illisible(nomme("valeur de type inattendu pour", "articles"));
    }
    const auto sous = lesChamps(objet);
    if (!sous) return illisible("clé en double");
    ArticleDeMenu article;
    if (auto e = prendre(texteRequis(*sous, "titre"), article.titre)) return e;
    if (auto e = prendre(texteRequis(*sous, "action"), article.action)) return e;
    std::optional<std::string> touche;
    if (auto e = prendre(texteFacultatif(*sous, "touche"), touche)) return e;
    // A missing touche becomes an empty string, and the writer always emits touche, so a round
    // trip sends it back as "".
    article.touche = touche.value_or("");
    sortie->push_back(std::move(article));
  }
  return std::nullopt;
}

// The fields of each kind, read into `cas`; or why they cannot be.
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, AppelObserver& appel) {
  return prendre(texteRequis(champs, "chemin"), appel.chemin);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, AppelNePlusObserver& appel) {
  return prendre(texteRequis(champs, "chemin"), appel.chemin);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, AppelPastille& appel) {
  return prendre(texteRequis(champs, "chemin"), appel.chemin);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, AppelMenu& appel) {
  std::int64_t genre = 0;
  if (auto e = prendre(entierRequis(champs, "genre"), genre)) return e;
  // The value is read as int64 and then narrowed, so 2147483648 is refused here instead of
  // wrapping.
  if (genre < std::numeric_limits<int>::min() || genre > std::numeric_limits<int>::max()) {
    return illisible(nomme("valeur hors limites pour", "genre"));
  }
  appel.genre = static_cast<int>(genre);
  return prendre(contexteDe(champs), appel.contexte);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, AppelChoisir& appel) {
  if (auto e = prendre(naturelRequis(champs, "article"), appel.article)) return e;
  // Articles count from 1, so 0 is refused in this call; EffetChoisi below accepts any natural
  // number.
  if (appel.article == 0) return illisible("les articles se comptent à partir de 1");
  return prendre(contexteDe(champs), appel.contexte);
}

std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetPret& effet) {
  if (auto e = prendre(texteRequis(champs, "classe"), effet.classe)) return e;
  return prendre(entierRequis(champs, "pid"), effet.pid);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetDossiers& effet) {
  const auto element = valeurDe(champs, "dossiers");
  if (!element) return illisible(nomme("clé absente :", "dossiers"));
  std::vector<std::string> dossiers;
  // Read into a vector first and then inserted as a range into the effect's container.
  if (auto e = prendre(textesDe(*element, "dossiers"), dossiers)) return e;
  effet.dossiers.insert(dossiers.begin(), dossiers.end());
  return std::nullopt;
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetImage& effet) {
  if (auto e = prendre(texteRequis(champs, "identifiant"), effet.identifiant)) return e;
  if (auto e = prendre(texteRequis(champs, "libelle"), effet.libelle)) return e;
  const auto taille = valeurDe(champs, "taille");
  if (!taille) return illisible(nomme("clé absente :", "taille"));
  if (auto e = prendre(tailleDe(*taille, "taille"), effet.taille)) return e;
  return lireRepresentations(champs, effet.representations);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetPastille& effet) {
  if (auto e = prendre(texteRequis(champs, "identifiant"), effet.identifiant)) return e;
  return prendre(texteRequis(champs, "chemin"), effet.chemin);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetMenu& effet) {
  return lireArticles(champs, effet.articles);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetChoisi& effet) {
  if (auto e = prendre(naturelRequis(champs, "article"), effet.article)) return e;
  return prendre(texteRequis(champs, "action"), effet.action);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetJournal& effet) {
  std::string niveau;
  if (auto e = prendre(texteRequis(champs, "niveau"), niveau)) return e;
  // Only the two words written by motDeNiveau are accepted, and the unknown word is quoted in the
  // reason.
  if (niveau != "defaut" && niveau != "erreur") return illisible(nomme("niveau inconnu", niveau));
  effet.entree.niveau = niveau == "erreur" ? Niveau::erreur : Niveau::defaut;
  if (auto e = prendre(texteRequis(champs, "sous-systeme"), effet.entree.sousSysteme)) return e;
  if (auto e = prendre(texteRequis(champs, "categorie"), effet.entree.categorie)) return e;
  return prendre(texteRequis(champs, "phrase"), effet.entree.phrase);
}
std::optional<LigneIllisible> lireLesChamps(const Champs& champs, EffetErreur& effet) {
  // ligne is optional: a missing or null key leaves the field as it was.
  if (valeurDe(champs, "ligne")) {
    if (auto e = prendre(naturelRequis(champs, "ligne"), effet.ligne)) return e;
  }
  return prendre(texteRequis(champs, "raison"), effet.raison);
}

// The case `Cas` read from the line's fields when `mot` is its word; nothing otherwise.
template <typename Cas, typename Variante>
std::optional<Lu<Variante>> lireSiCestLeMot(std::string_view mot, const Champs& champs) {
  // Each case type carries its own word as Cas::mot, and a word that does not match gives nothing,
  // so the next case can be tried.
  if (mot != Cas::mot) return std::nullopt;
  Cas cas;
  if (auto e = lireLesChamps(champs, cas)) return Lu<Variante>(std::move(*e));
  return Lu<Variante>(Variante(std::move(cas)));
}

// Tries the cases of `Variante` in their order, `i` being their indices.
template <typename Variante, std::size_t... i>
std::optional<Lu<Variante>> lireSelonLeMot(std::string_view mot, const Champs& champs,
                                           std::index_sequence<i...>) {
  // The fold over || stops at the first case whose word matches, because the assigned optional
  // converts to true. If no word matches, lu stays empty.
  std::optional<Lu<Variante>> lu;
  (void)((lu = lireSiCestLeMot<std::variant_alternative_t<i, Variante>, Variante>(mot, champs)) ||
         ...);
  return lu;
}

// The case of `Variante` whose word is `mot`, read from the line's fields; an unknown
// word is named in the reason after `inconnu`.
template <typename Variante>
Lu<Variante> lireLeCas(std::string_view mot, const Champs& champs, std::string_view inconnu) {
  auto lu = lireSelonLeMot<Variante>(mot, champs,
                                     std::make_index_sequence<std::variant_size_v<Variante>>());
  // For example, an unknown word xyz gives the reason « appel inconnu « xyz » ».
  if (!lu) return illisible(nomme(inconnu, mot));
  return std::move(*lu);
}

}  // namespace

// ---- Writing -----------------------------------------------------------------------------

std::string ecrireAppel(const AppelDeLHote& appel) {
  return std::visit(
      [](const auto& cas) {
        // The line takes the form {"appel":"<mot>",<fields>}; no newline is added here.
        std::string sortie = debut("appel", cas.mot);
        ecrireLesChamps(sortie, cas);
        sortie.push_back('}');
        return sortie;
      },
      appel);
}

std::string ecrireEffet(const EffetDeLExtension& effet) {
  return std::visit(
      [](const auto& cas) {
        std::string sortie = debut("effet", cas.mot);
        ecrireLesChamps(sortie, cas);
        sortie.push_back('}');
        return sortie;
      },
      effet);
}

EffetImage effetDImage(const NSImage& image, std::string libelle, std::string identifiant) {
  EffetImage effet;
  effet.identifiant = std::move(identifiant);
  effet.libelle = std::move(libelle);
  effet.taille = image.size();
  // For each bitmap, the pixel dimensions and its size in points are recorded.
  for (const NSBitmapImageRep& bitmap : image.representations()) {
    effet.representations.push_back({bitmap.pixelsWide(), bitmap.pixelsHigh(), bitmap.size()});
  }
  return effet;
}

EffetMenu effetDeMenu(const NSMenu* menu) {
  EffetMenu effet;
  // A null menu leaves articles with no value, which is then written as null.
  if (menu != nullptr) {
    effet.articles.emplace();
    for (const NSMenuItem& item : menu->items()) {
      effet.articles->push_back({item.title(), item.action(), item.keyEquivalent()});
    }
  }
  return effet;
}

// ---- Reading -----------------------------------------------------------------------------

struct LecteurDuCanal::Analyseur {
  // The parser is reused for every line. The Champs and Elements it yields point into its memory
  // and stay valid only until the next parse, so each read finishes with them before returning.
  simdjson::dom::parser parser;

  // The object's fields and the word under `genre`, or why the line is unreadable.
  std::variant<std::pair<Champs, std::string>, LigneIllisible> ouvrir(std::string_view ligne,
                                                                      std::string_view genre) {
    // The size is checked before parsing, so an oversized line costs no parse.
    if (ligne.size() > ligneDuCanalMax) return illisible("ligne trop longue");
    Element racine;
    if (parser.parse(ligne.data(), ligne.size()).get(racine)) return illisible("JSON illisible");
    simdjson::dom::object objet;
    if (racine.get_object().get(objet)) return illisible("objet JSON attendu");
    auto champs = lesChamps(objet);
    if (!champs) return illisible("clé en double");
    std::string mot;
    // The word is read as a text, so it may also arrive in hexadecimal form. Its key stays in the
    // map, and the field readers ignore it.
    if (auto e = prendre(texteRequis(*champs, genre), mot)) return *e;
    return std::pair{std::move(*champs), std::move(mot)};
  }
};

// The destructor is defined in this file, where Analyseur is complete, as unique_ptr requires.
LecteurDuCanal::LecteurDuCanal() : analyseur_(std::make_unique<Analyseur>()) {}
LecteurDuCanal::~LecteurDuCanal() = default;

std::variant<AppelDeLHote, LigneIllisible> LecteurDuCanal::lireAppel(std::string_view ligne) {
  auto ouvert = analyseur_->ouvrir(ligne, "appel");
  if (auto* e = std::get_if<LigneIllisible>(&ouvert)) return std::move(*e);
  const auto& [champs, mot] = std::get<std::pair<Champs, std::string>>(ouvert);
  return lireLeCas<AppelDeLHote>(mot, champs, "appel inconnu");
}

std::variant<EffetDeLExtension, LigneIllisible> LecteurDuCanal::lireEffet(std::string_view ligne) {
  auto ouvert = analyseur_->ouvrir(ligne, "effet");
  if (auto* e = std::get_if<LigneIllisible>(&ouvert)) return std::move(*e);
  const auto& [champs, mot] = std::get<std::pair<Champs, std::string>>(ouvert);
  return lireLeCas<EffetDeLExtension>(mot, champs, "effet inconnu");
}

// ---- Framing -----------------------------------------------------------------------------

void DecoupeurDeLignes::ajouter(std::string_view octets) {
  // Forgets the lines already taken before growing the buffer.
  if (debut_ > 0 && (debut_ == tampon_.size() || debut_ > tampon_.size() / 2)) {
    // Compacts once everything is consumed or more than half of it is. For example, with 100 bytes
    // buffered and debut_ at 60, 60 bytes are erased, 40 remain and debut_ returns to 0.
    tampon_.erase(0, debut_);
    debut_ = 0;
  }
  tampon_.append(octets);
}

std::optional<DecoupeurDeLignes::Ligne> DecoupeurDeLignes::suivante() {
  const auto fin = tampon_.find('\n', debut_);
  if (fin == std::string::npos) {
    // With no newline yet and more than limite_ bytes pending, the bytes are dropped and enExces_
    // is set. When the newline finally arrives, the line is reported as too long, and its tail is
    // never taken as a line of its own.
    if (tampon_.size() - debut_ > limite_) {  // overlong: drop what is there so far
      enExces_ = true;
      tampon_.clear();
      debut_ = 0;
    }
    return std::nullopt;
  }
  Ligne ligne;
  // The length excludes the newline, so a line of exactly limite_ bytes is accepted.
  if (enExces_ || fin - debut_ > limite_) {
    enExces_ = false;
    ligne.tropLongue = true;
  } else {
    ligne.texte.assign(tampon_, debut_, fin - debut_);
  }
  // Only the newline is skipped, so a carriage return before it stays at the end of texte.
  debut_ = fin + 1;
  return ligne;
}

}  // namespace mirune
