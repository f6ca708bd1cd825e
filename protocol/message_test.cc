/*
 * Table-driven tests of Message::lire and LecteurDeMessages. Each row pairs a line with the exact
 * Message expected, or with nothing when the line must be rejected. verifier reads every row both
 * through a fresh Message::lire and through one LecteurDeMessages kept across the whole table, so
 * a parser reused from line to line must agree with a new one. The groups cover responses, pushes,
 * keys given twice, rejected lines, the length limit and a moved reader.
 */
#include "protocol/message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/protocole.h"

namespace mirune {
namespace {

using Chaines = std::vector<std::string>;
using CasReponse = Message::CasReponse;
using CasPoussee = Message::CasPoussee;

// Protocole::ligneMax as a size_t, so that LongueurLimite can build and size strings from it
// without mixing signed and unsigned values; it is 524288, the number the length cases are named
// after.
constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);

// One row: nom is shown by SCOPED_TRACE when an expectation fails, ligne is read exactly as given
// with no 0x0A added, and attendu is compared with operator== against the whole decoded Message.
struct Cas {
  const char* nom;
  std::string ligne;
  std::optional<Message> attendu;  // nothing: the line is rejected
};

// Builds a Reponse by letting a lambda set only the fields a row needs, so every other field stays
// absent; operator== then fails if the line decoded any field the row did not set.
Reponse reponseAvec(auto remplir) {
  Reponse reponse;
  remplir(reponse);
  return reponse;
}

// Every line of the table is read both by Message::lire and by one LecteurDeMessages
// shared by the whole table, so that nothing of a line leaks into the next.
void verifier(const std::vector<Cas>& table) {
  LecteurDeMessages partage;
  for (const Cas& c : table) {
    SCOPED_TRACE(c.nom);
    // Each read is compared with attendu on its own rather than with the other read, so a row
    // fails when either path decodes wrongly, even when both paths agree.
    EXPECT_EQ(Message::lire(c.ligne), c.attendu);
    EXPECT_EQ(partage.lire(c.ligne), c.attendu);
  }
}

// Accepted responses. Each word in pastilles that is not one of the five identifiers after escapes
// are decoded becomes the empty text, and the list keeps its length and order. A line with both id
// and r is a response even when it also has a top-level gen.
TEST(Message, Reponses) {
  verifier({
      {"corps vide", R"({"v":1,"id":7,"r":{}})", CasReponse{7, {}}},
      {"tous les champs",
       R"({"v":1,"id":3,"r":{"pret":true,"gen":5,"racines":["/a","/b"],"pastilles":["a-jour"],"recu":false}})",
       CasReponse{3, reponseAvec([](Reponse& r) {
                    r.pret = true;
                    r.gen = 5;
                    r.racines = Chaines{"/a", "/b"};
                    r.pastilles = Chaines{"a-jour"};
                    r.recu = false;
                  })}},
      {"mots inconnus remplaces par le texte vide, longueur et ordre gardes",
       R"({"v":1,"id":1,"r":{"pastilles":["a-jour","EN-COURS","bof",""]}})",
       CasReponse{1, reponseAvec([](Reponse& r) {
                    // "EN-COURS" and "bof" fail the byte-exact match of pastilleDe, and "" stays
                    // "", so four words in give four out: one identifier and three empty words.
                    r.pastilles = Chaines{"a-jour", "", "", ""};
                  })}},
      {"les cinq mots gardes, compares apres le decodage des echappements",
       R"({"v":1,"id":1,"r":{"pastilles":["arretee","a-vous","en-attente","en-cours","a\u002djour"," a-jour","a-jour\u0000","\u00e0-jour"]}})",
       CasReponse{1, reponseAvec([](Reponse& r) {
                    r.pastilles = Chaines{"arretee", "a-vous", "en-attente", "en-cours",
                                          "a-jour",  "",       "",           ""};
                  })}},
      {"liste de pastilles vide", R"({"v":1,"id":1,"r":{"pastilles":[]}})",
       CasReponse{1, reponseAvec([](Reponse& r) { r.pastilles = Chaines{}; })}},
      {"null vaut absence dans le corps",
       R"({"v":1,"id":2,"r":{"pret":null,"gen":null,"racines":null,"pastilles":null,"recu":null}})",
       CasReponse{2, {}}},
      {"cles inconnues ignorees, quelle que soit leur valeur",
       R"({"v":1,"id":1,"r":{"x":[1,{"y":null}],"Gen":"z"},"z":"w","ID":-1,"q":1.5})",
       CasReponse{1, {}}},
      {"id et r l'emportent sur gen, racines et pret",
       R"({"v":1,"id":9,"r":{"gen":2},"gen":8,"racines":["/x"],"pret":true})",
       CasReponse{9, reponseAvec([](Reponse& r) { r.gen = 2; })}},
      {"chaines echappees",
       R"({"v":1,"id":1,"r":{"racines":["\/Users\/zo\u00e9","a\"b\\c","\ud83d\ude00","x\u0000y"]}})",
       CasReponse{1, reponseAvec([](Reponse& r) {
                    r.racines = Chaines{"/Users/zo\xC3\xA9", "a\"b\\c", "\xF0\x9F\x98\x80",
                                        std::string("x\0y", 3)};
                  })}},
      {"plus grands entiers",
       R"({"v":1,"id":18446744073709551615,"r":{"gen":18446744073709551615}})",
       CasReponse{UINT64_MAX, reponseAvec([](Reponse& r) { r.gen = UINT64_MAX; })}},
      {"identifiant nul", R"({"v":1,"id":0,"r":{}})", CasReponse{0, {}}},
      {"blancs et 0x0D autour", " \t{ \"v\" : 1 , \"id\" : 4 , \"r\" : { } }\r", CasReponse{4, {}}},
  });
}

// Accepted pushes: a top-level gen is enough once id or r is missing or null. An absent or null
// racines or pret gives the CasPoussee defaults, an empty list and false.
TEST(Message, Poussees) {
  verifier({
      {"seulement v et gen", R"({"v":1,"gen":4})", CasPoussee{4, {}, false}},
      {"complete", R"({"v":1,"gen":4,"racines":["/a","/b"],"pret":true})",
       CasPoussee{4, {"/a", "/b"}, true}},
      {"racines vides", R"({"v":1,"gen":0,"racines":[],"pret":false})", CasPoussee{0, {}, false}},
      {"null vaut absence", R"({"v":1,"gen":4,"racines":null,"pret":null})",
       CasPoussee{4, {}, false}},
      {"id sans r", R"({"v":1,"id":5,"gen":4})", CasPoussee{4, {}, false}},
      {"r sans id", R"({"v":1,"r":{"gen":7},"gen":4})", CasPoussee{4, {}, false}},
      {"id et r nuls", R"({"v":1,"id":null,"r":null,"gen":4})", CasPoussee{4, {}, false}},
      {"moins zero vaut zero", R"({"v":1,"gen":-0})", CasPoussee{0, {}, false}},
      {"plus grande generation", R"({"v":1,"gen":18446744073709551615})",
       CasPoussee{UINT64_MAX, {}, false}},
      {"terminee par 0x0D", "{\"v\":1,\"gen\":3}\r", CasPoussee{3, {}, false}},
      {"0x0A entre les jetons", "{\"v\":1,\n\"gen\":1}\n", CasPoussee{1, {}, false}},
  });
}

// Which value wins when a key occurs twice in one object: the last one, a last null
// making the key absent; every occurrence must still have its type.
TEST(Message, ClesEnDouble) {
  // The later r replaces the first r whole, with no merging: the first body's gen and recu are
  // lost and only pret = false remains. When the last r is null, r counts as absent, so that line
  // is read as a push.
  verifier({
      {"derniere valeur", R"({"v":1,"gen":1,"gen":2})", CasPoussee{2, {}, false}},
      {"derniere version", R"({"v":2,"v":1,"gen":1})", CasPoussee{1, {}, false}},
      {"derniere version refusee", R"({"v":1,"v":2,"gen":1})", std::nullopt},
      {"null en dernier rend absent", R"({"v":1,"gen":1,"gen":null})", std::nullopt},
      {"null puis valeur", R"({"v":1,"gen":null,"gen":5})", CasPoussee{5, {}, false}},
      {"mauvais type d'abord", R"({"v":1,"gen":"x","gen":2})", std::nullopt},
      {"mauvais type ensuite", R"({"v":1,"gen":2,"gen":"x"})", std::nullopt},
      {"dernier corps entier", R"({"v":1,"id":1,"r":{"gen":1,"recu":true},"r":{"pret":false}})",
       CasReponse{1, reponseAvec([](Reponse& r) { r.pret = false; })}},
      {"dans le corps",
       R"({"v":1,"id":1,"r":{"pastilles":["a-jour"],"pastilles":["arretee","x"]}})",
       CasReponse{1, reponseAvec([](Reponse& r) {
                    // The later pastilles array wins whole: "arretee" is kept, "x" becomes the
                    // empty word, and the first array's "a-jour" is dropped.
                    r.pastilles = Chaines{"arretee", ""};
                  })}},
      {"r nul en dernier", R"({"v":1,"id":1,"r":{},"r":null,"gen":3})", CasPoussee{3, {}, false}},
  });
}

// Every row must be rejected. A wrong type is fatal even inside an r that a missing id leaves
// unused. A number the JSON reader cannot hold is fatal even under a key that would otherwise be
// ignored.
TEST(Message, LignesRefusees) {
  verifier({
      {"version 2, reponse", R"({"v":2,"id":1,"r":{}})", std::nullopt},
      {"version 2, poussee", R"({"v":2,"gen":1})", std::nullopt},
      {"version 0", R"({"v":0,"gen":1})", std::nullopt},
      {"version -1", R"({"v":-1,"gen":1})", std::nullopt},
      {"sans v", R"({"id":1,"r":{}})", std::nullopt},
      {"v nul", R"({"v":null,"id":1,"r":{}})", std::nullopt},
      {"v texte", R"({"v":"1","id":1,"r":{}})", std::nullopt},
      {"v fractionnaire", R"({"v":1.0,"id":1,"r":{}})", std::nullopt},
      {"v avec exposant", R"({"v":1e0,"id":1,"r":{}})", std::nullopt},
      {"v booleen", R"({"v":true,"gen":1})", std::nullopt},
      {"v au-dela des entiers signes", R"({"v":9223372036854775808,"gen":1})", std::nullopt},
      {"ni reponse ni poussee", R"({"v":1})", std::nullopt},
      {"id sans r ni gen", R"({"v":1,"id":1})", std::nullopt},
      {"r sans id ni gen", R"({"v":1,"r":{}})", std::nullopt},
      {"id et r nuls sans gen", R"({"v":1,"id":null,"r":null})", std::nullopt},
      {"gen -1", R"({"v":1,"gen":-1})", std::nullopt},
      {"gen 2^64", R"({"v":1,"gen":18446744073709551616})", std::nullopt},
      {"gen fractionnaire", R"({"v":1,"gen":1.5})", std::nullopt},
      {"gen entier ecrit avec exposant", R"({"v":1,"gen":1e2})", std::nullopt},
      {"gen texte", R"({"v":1,"gen":"1"})", std::nullopt},
      {"id -1", R"({"v":1,"id":-1,"r":{}})", std::nullopt},
      {"id 2^64", R"({"v":1,"id":18446744073709551616,"r":{}})", std::nullopt},
      {"id texte", R"({"v":1,"id":"1","r":{}})", std::nullopt},
      {"gen -1 dans le corps", R"({"v":1,"id":1,"r":{"gen":-1}})", std::nullopt},
      {"nombre parmi les pastilles", R"({"v":1,"id":1,"r":{"pastilles":["a-jour",1]}})",
       std::nullopt},
      {"null parmi les pastilles", R"({"v":1,"id":1,"r":{"pastilles":["a-jour",null]}})",
       std::nullopt},
      {"pastilles hors tableau", R"({"v":1,"id":1,"r":{"pastilles":"a-jour"}})", std::nullopt},
      {"tableau imbrique parmi les racines", R"({"v":1,"id":1,"r":{"racines":[["/a"]]}})",
       std::nullopt},
      {"pret texte dans le corps", R"({"v":1,"id":1,"r":{"pret":"true"}})", std::nullopt},
      {"recu entier", R"({"v":1,"id":1,"r":{"recu":1}})", std::nullopt},
      {"r tableau", R"({"v":1,"id":1,"r":[]})", std::nullopt},
      {"r texte", R"({"v":1,"id":1,"r":"ok"})", std::nullopt},
      {"mauvais type dans un r ignore", R"({"v":1,"r":{"gen":"x"},"gen":1})", std::nullopt},
      {"mauvais type au sommet d'une reponse", R"({"v":1,"id":1,"r":{},"gen":"x"})", std::nullopt},
      {"racines de la poussee avec un nombre", R"({"v":1,"gen":1,"racines":["/a",2]})",
       std::nullopt},
      {"racines de la poussee en objet", R"({"v":1,"gen":1,"racines":{}})", std::nullopt},
      {"pret de la poussee entier", R"({"v":1,"gen":1,"pret":0})", std::nullopt},
      {"ligne vide", "", std::nullopt},
      {"blancs seulement", " \t\r ", std::nullopt},
      {"tableau", "[]", std::nullopt},
      {"tableau d'un objet valable", R"([{"v":1,"gen":1}])", std::nullopt},
      {"null", "null", std::nullopt},
      {"nombre", "1", std::nullopt},
      {"texte", R"("{\"v\":1,\"gen\":1}")", std::nullopt},
      {"objet tronque", R"({"v":1,"gen":1)", std::nullopt},
      {"octets apres l'objet", R"({"v":1,"gen":1}x)", std::nullopt},
      {"deux objets", R"({"v":1,"gen":1}{"v":1,"gen":2})", std::nullopt},
      {"virgule en trop", R"({"v":1,"gen":1,})", std::nullopt},
      {"valeur mal formee sous une cle inconnue", R"({"v":1,"gen":1,"x":nul})", std::nullopt},
      // Numbers that the JSON reader cannot hold, even under a key that would be ignored.
      {"entier au-dela de 64 bits sous une cle inconnue",
       R"({"v":1,"gen":1,"x":18446744073709551616})", std::nullopt},
      {"nombre au-dela des doubles sous une cle inconnue", R"({"v":1,"gen":1,"x":1e999})",
       std::nullopt},
      {"imbrication au-dela de 1024 sous une cle inconnue",
       R"({"v":1,"gen":1,"x":)" + std::string(1100, '[') + std::string(1100, ']') + "}",
       std::nullopt},
      {"UTF-8 invalide dans une chaine", "{\"v\":1,\"gen\":1,\"racines\":[\"/a\xFF\"]}",
       std::nullopt},
      {"octet nul apres l'objet", std::string("{\"v\":1,\"gen\":1}\0", 16), std::nullopt},
  });
}

// Pads a valid push with spaces to exactly kLigneMax bytes, which is accepted, then adds one more
// byte, which is rejected though the JSON is the same. The object is 15 bytes, so juste adds
// 524273 spaces.
TEST(Message, LongueurLimite) {
  const std::string objet = R"({"v":1,"gen":6})";
  const std::string juste = objet + std::string(kLigneMax - objet.size(), ' ');
  const std::string trop = juste + " ";
  // A line that is too long is rejected whatever it holds, before any JSON is read.
  const std::string trop_sans_json(kLigneMax + 1, '{');
  verifier({
      {"524288 octets", juste, CasPoussee{6, {}, false}},
      {"524289 octets", trop, std::nullopt},
      {"524289 octets qui ne sont pas du JSON", trop_sans_json, std::nullopt},
  });
}

// A moved-to reader works. A moved-from reader is read only after being assigned back from
// another, because the first move leaves its parser null.
TEST(Message, LecteurDeplace) {
  LecteurDeMessages lecteur;
  LecteurDeMessages autre = std::move(lecteur);
  EXPECT_EQ(autre.lire(R"({"v":1,"gen":1})"), Message(CasPoussee{1, {}, false}));
  lecteur = std::move(autre);
  EXPECT_EQ(lecteur.lire(R"({"v":1,"id":2,"r":{}})"), Message(CasReponse{2, {}}));
}

}  // namespace
}  // namespace mirune
