/*
 * Checks both directions of the line protocol against the extension's own code. Requests written
 * by Demande::ligne must read back unchanged, and accepted variants must give the expected
 * request. Malformed or oversized lines must give nothing. Lines from ligneDeReponse and
 * ligneDePoussee must read back through Message::lire. It also checks where each writer stops, at
 * invalid UTF-8 and at the size limits.
 */
#include "app/lignes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "protocol/protocole.h"
#include "tracking/racines.h"

namespace mirune {
namespace {

using Chemins = std::vector<std::string>;

constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);
constexpr auto kCheminsMax = static_cast<std::size_t>(Protocole::cheminsMax);
constexpr auto kCheminMax = static_cast<std::size_t>(Protocole::cheminMax);

// lire takes a line without its 0x0A, so the writers' trailing newline is removed before reading
// back.
std::string sansFin(std::string ligne) {
  if (!ligne.empty() && ligne.back() == '\n') ligne.pop_back();
  return ligne;
}

// What the extension writes, the application reads back as it was.
TEST(LecteurDeDemandes, LitCeQueLExtensionEcrit) {
  // Paths that need escaping: a space, quote and backslash, a newline, non-ASCII text and control
  // bytes.
  const Chemins difficiles = {"/Users/u/Partage/a b", "/x/\"guillemets\"\\", "/x/ligne\nfin",
                              "/x/é/ü/日本", "/x/\t\x01\x1f"};
  // The edges: id 0 and 2^64 - 1, an empty path list, exactly kCheminsMax paths, and one path of
  // exactly kCheminMax bytes ("/p/" is 3 bytes plus kCheminMax - 3).
  const std::vector<DemandeRecue> cas = {
      {0, Demande::etat()},
      {std::numeric_limits<std::uint64_t>::max(), Demande::etat()},
      {1, Demande::pastilles({})},
      {2, Demande::pastilles(difficiles)},
      {3, Demande::copierLeLien(difficiles)},
      {4, Demande::envoyer({"/a"})},
      {5, Demande::pastilles(Chemins(kCheminsMax, "/r/f"))},
      {6, Demande::copierLeLien({"/p/" + std::string(kCheminMax - 3, 'y')})},
  };
  LecteurDeDemandes lecteur;
  for (const DemandeRecue& attendue : cas) {
    const std::optional<std::string> ligne = attendue.demande.ligne(attendue.id);
    ASSERT_TRUE(ligne) << attendue.id;
    EXPECT_EQ(lecteur.lire(sansFin(*ligne)), attendue) << *ligne;
  }
}

TEST(LecteurDeDemandes, FormesAdmises) {
  struct Cas {
    const char* ligne;
    DemandeRecue attendue;
  };
  // Key order, white space including a trailing \r, chemins or unknown keys beside etat, escaped
  // slashes and duplicate keys (the last one wins) are all accepted. -0 reads as id 0.
  const Cas cas[] = {
      {R"({"q":"etat","id":7,"v":1})", {7, Demande::etat()}},
      {R"( {"v":1,"id":7,"q":"etat"} )", {7, Demande::etat()}},
      {"{\"v\":1,\"id\":7,\"q\":\"etat\"}\r", {7, Demande::etat()}},
      {R"({"v":1,"id":7,"q":"etat","chemins":["/a"]})", {7, Demande::etat()}},
      {R"({"v":1,"id":7,"q":"etat","chemins":null,"autre":{"x":[1,2]}})", {7, Demande::etat()}},
      {R"({"v":1,"id":7,"q":"pastilles","chemins":["\/a","\/b"]})",
       {7, Demande::pastilles({"/a", "/b"})}},
      {R"({"v":1,"id":7,"q":"envoyer","chemins":["/a"],"chemins":["/b"]})",
       {7, Demande::envoyer({"/b"})}},
      {R"({"v":1,"id":1,"id":8,"q":"etat"})", {8, Demande::etat()}},
      {R"({"v":1,"id":-0,"q":"etat"})", {0, Demande::etat()}},
  };
  LecteurDeDemandes lecteur;
  for (const Cas& c : cas) EXPECT_EQ(lecteur.lire(c.ligne), c.attendue) << c.ligne;
}

TEST(LecteurDeDemandes, RefuseTouteAutreLigne) {
  const std::string tropDeChemins = [] {
    std::string ligne = R"({"v":1,"id":1,"q":"pastilles","chemins":[)";
    // i runs from 0 to kCheminsMax inclusive, so the array holds kCheminsMax + 1 paths, one past
    // the limit.
    for (std::size_t i = 0; i <= kCheminsMax; ++i) ligne += i == 0 ? "\"/a\"" : ",\"/a\"";
    return ligne + "]}";
  }();
  const std::string cheminTropLong =
      R"({"v":1,"id":1,"q":"pastilles","chemins":["/)" + std::string(kCheminMax, 'x') + "\"]}";
  // Refused: non-objects, v missing or of the wrong value or type, id negative, fractional, equal
  // to 2^64 or a string, q missing, wrong in case, unknown or not a string, and chemins missing or
  // mistyped where needed. Also refused are non-string elements, trailing text, two objects, a
  // trailing comma, invalid UTF-8 and a leading byte-order mark.
  const std::string lignes[] = {
      "",
      "   ",
      "[]",
      "{}",
      "null",
      R"({"id":1,"q":"etat"})",
      R"({"v":2,"id":1,"q":"etat"})",
      R"({"v":"1","id":1,"q":"etat"})",
      R"({"v":1.0,"id":1,"q":"etat"})",
      R"({"v":null,"id":1,"q":"etat"})",
      R"({"v":1,"q":"etat"})",
      R"({"v":1,"id":-1,"q":"etat"})",
      R"({"v":1,"id":1.5,"q":"etat"})",
      R"({"v":1,"id":18446744073709551616,"q":"etat"})",
      R"({"v":1,"id":"1","q":"etat"})",
      R"({"v":1,"id":1})",
      R"({"v":1,"id":1,"q":"ETAT"})",
      R"({"v":1,"id":1,"q":"inconnu","chemins":[]})",
      R"({"v":1,"id":1,"q":3})",
      R"({"v":1,"id":1,"q":"etat","chemins":"/a"})",
      R"({"v":1,"id":1,"q":"pastilles"})",
      R"({"v":1,"id":1,"q":"pastilles","chemins":null})",
      R"({"v":1,"id":1,"q":"copier-lien","chemins":"/a"})",
      R"({"v":1,"id":1,"q":"envoyer","chemins":["/a",2]})",
      R"({"v":1,"id":1,"q":"envoyer","chemins":["/a",null]})",
      R"({"v":1,"id":1,"q":"envoyer","chemins":[["/a"]]})",
      R"({"v":1,"id":1,"q":"etat"} x)",
      R"({"v":1,"id":1,"q":"etat"}{"v":1,"id":2,"q":"etat"})",
      R"({"v":1,"id":1,"q":"etat",})",
      "{\"v\":1,\"id\":1,\"q\":\"pastilles\",\"chemins\":[\"/\xff\"]}",
      "\xef\xbb\xbf{\"v\":1,\"id\":1,\"q\":\"etat\"}",
      tropDeChemins,
      cheminTropLong,
  };
  LecteurDeDemandes lecteur;
  for (const std::string& ligne : lignes) {
    // Only the first 120 bytes go into the failure message, so the oversized lines stay readable.
    EXPECT_FALSE(lecteur.lire(ligne)) << ligne.substr(0, 120);
  }
  // The reader still works after refusals.
  EXPECT_TRUE(lecteur.lire(R"({"v":1,"id":1,"q":"etat"})"));
}

TEST(LecteurDeDemandes, LigneDeLaTailleLimite) {
  // A valid request padded with white space to exactly the limit, then one byte more.
  std::string ligne = R"({"v":1,"id":1,"q":"etat"})";
  // Padding with trailing spaces keeps the request valid while making the line exactly kLigneMax
  // bytes.
  ligne.resize(kLigneMax, ' ');
  LecteurDeDemandes lecteur;
  EXPECT_TRUE(lecteur.lire(ligne));
  ligne.push_back(' ');
  EXPECT_FALSE(lecteur.lire(ligne));
}

// Every line the application writes is one the extension accepts, with the same content.
TEST(LignesEcrites, LExtensionLesLitTellesQuelles) {
  Reponse vide;
  Reponse etat;
  etat.pret = true;
  // The largest gen checks integer writing at its widest.
  etat.gen = std::numeric_limits<std::uint64_t>::max();
  etat.racines = Chemins{"/Users/u/Partage", "/x/é \"q\" \\ / \n"};
  Reponse pastilles;
  pastilles.pastilles = Chemins{"a-jour", "", "en-cours", "en-attente", "a-vous", "arretee"};
  Reponse recu;
  recu.recu = false;
  recu.pret = false;

  for (const Reponse& reponse : {vide, etat, pastilles, recu}) {
    const std::optional<std::string> ligne = ligneDeReponse(42, reponse);
    ASSERT_TRUE(ligne);
    // The first 0x0A is the last byte, so newlines inside strings were escaped.
    EXPECT_EQ(ligne->find('\n'), ligne->size() - 1) << *ligne;
    EXPECT_EQ(Message::lire(sansFin(*ligne)), Message(Message::CasReponse{42, reponse})) << *ligne;
  }
  EXPECT_EQ(ligneDeReponse(3, vide), "{\"v\":1,\"id\":3,\"r\":{}}\n");
  EXPECT_EQ(ligneDePoussee(9, {"/a/b"}, true),
            "{\"v\":1,\"gen\":9,\"racines\":[\"\\/a\\/b\"],\"pret\":true}\n");

  const Message::CasPoussee poussee{5, {"/r", "/x/\"y\"\n"}, true};
  const std::optional<std::string> ligne =
      ligneDePoussee(poussee.gen, poussee.racines, poussee.pret);
  ASSERT_TRUE(ligne);
  EXPECT_EQ(ligne->find('\n'), ligne->size() - 1);
  EXPECT_EQ(Message::lire(sansFin(*ligne)), Message(poussee));
}

TEST(LignesEcrites, RienQuiNeSoitPasUneLigneValide) {
  Reponse invalide;
  // 0xFF is never valid UTF-8. 0xC3 below starts a two-byte sequence with nothing after it.
  invalide.racines = Chemins{"/r/\xff"};
  EXPECT_FALSE(ligneDeReponse(1, invalide));
  EXPECT_FALSE(ligneDePoussee(1, {"/r/\xc3"}, true));

  // The most the extension reads is ligneMax bytes before the 0x0A.
  Reponse grande;
  // A root of kLigneMax bytes already exceeds the limit once the line's framing is added.
  grande.racines = Chemins{std::string(kLigneMax, 'x')};
  EXPECT_FALSE(ligneDeReponse(1, grande));
  Reponse sansTexte;
  sansTexte.racines = Chemins{""};
  // The bytes around an empty root, excluding the 0x0A. A root of kLigneMax - cadre bytes then
  // fills the line to exactly kLigneMax.
  const std::size_t cadre = ligneDeReponse(1, sansTexte)->size() - 1;
  grande.racines = Chemins{std::string(kLigneMax - cadre, 'x')};
  const std::optional<std::string> juste = ligneDeReponse(1, grande);
  ASSERT_TRUE(juste);
  // Exactly kLigneMax bytes plus the 0x0A, which is the longest line still accepted.
  EXPECT_EQ(juste->size(), kLigneMax + 1);
  EXPECT_TRUE(Message::lire(sansFin(*juste)));
}

TEST(ContenuDesRacines, LExtensionLeLitEtSaTailleEstBornee) {
  const Chemins racines = {"/Users/u/Partage", "/Volumes/Disque/é"};
  const std::optional<std::string> contenu = contenuDesRacines(racines);
  ASSERT_TRUE(contenu);
  EXPECT_EQ(*contenu,
            "{\"v\":1,\"racines\":[\"\\/Users\\/u\\/Partage\",\"\\/Volumes\\/Disque\\/é\"]}\n");
  // Racines::lire, the extension's reader, gives back the same roots.
  EXPECT_EQ(Racines::lire(std::span<const char>(contenu->data(), contenu->size())),
            Racines(racines));
  EXPECT_EQ(contenuDesRacines({}), "{\"v\":1,\"racines\":[]}\n");

  // "/" plus fichierMax bytes exceeds fichierMax before any framing is counted.
  EXPECT_FALSE(contenuDesRacines({"/" + std::string(Racines::fichierMax, 'x')}));
  EXPECT_FALSE(contenuDesRacines({"/\xff"}));
}

}  // namespace
}  // namespace mirune
