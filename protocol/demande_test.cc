/*
 * Tests of Demande: the word of each kind and equality, exact request lines byte for byte, the
 * limits of count, path length, UTF-8 and line length, how many paths a gesture keeps, and how
 * badge paths are cut into batches, whole or path by path. Lines are checked against hand-written
 * text and also read back with simdjson, which compares every key and value. The helper
 * demandeDeLongueur builds requests whose line has an exact number of bytes, so the line limit can
 * be probed from both sides.
 */
#include "protocol/demande.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protocol/protocole.h"

namespace mirune {
namespace {

using Chemins = std::vector<std::string>;

// The protocol's limits as size_t, to compare with string and vector sizes: bytes of a line with
// its 0x0A, paths in one request, and bytes of one path.
constexpr auto kLigneMax = static_cast<std::size_t>(Protocole::ligneMax);
constexpr auto kCheminsMax = static_cast<std::size_t>(Protocole::cheminsMax);
constexpr auto kCheminMax = static_cast<std::size_t>(Protocole::cheminMax);

// Equality looks at the kind and at the paths in order. Reordering or repeating a path makes two
// requests differ, and an empty badge request still differs from etat because the kinds differ.
TEST(Demande, MotsEtEgalite) {
  EXPECT_EQ(Demande::pastilles({}).mot(), "pastilles");
  EXPECT_EQ(Demande::copierLeLien({}).mot(), "copier-lien");
  EXPECT_EQ(Demande::envoyer({}).mot(), "envoyer");
  EXPECT_EQ(Demande::etat().mot(), "etat");

  EXPECT_EQ(Demande::etat(), Demande::etat());
  EXPECT_EQ(Demande::pastilles({"/a", "/b"}), Demande::pastilles({"/a", "/b"}));
  EXPECT_NE(Demande::pastilles({"/a", "/b"}), Demande::pastilles({"/b", "/a"}));
  EXPECT_NE(Demande::pastilles({"/a"}), Demande::pastilles({"/a", "/a"}));
  EXPECT_NE(Demande::pastilles({"/a"}), Demande::envoyer({"/a"}));
  EXPECT_NE(Demande::pastilles({}), Demande::etat());
}

struct CasDeLigne {
  const char* nom;
  Demande demande;
  std::uint64_t id;
  std::string attendue;
};

TEST(Demande, LignesExactes) {
  const CasDeLigne cas[] = {
      {"etat", Demande::etat(), 1,
       R"({"v":1,"id":1,"q":"etat"})"
       "\n"},
      {"liste vide", Demande::pastilles({}), 2,
       R"({"v":1,"id":2,"q":"pastilles","chemins":[]})"
       "\n"},
      {"solidus", Demande::copierLeLien({"/Users/ana/Mirune/a b.txt", "/"}), 3,
       R"({"v":1,"id":3,"q":"copier-lien","chemins":["\/Users\/ana\/Mirune\/a b.txt","\/"]})"
       "\n"},
      {"guillemet et barre oblique inverse", Demande::envoyer({"/x\"y\\z"}), 4,
       R"({"v":1,"id":4,"q":"envoyer","chemins":["\/x\"y\\z"]})"
       "\n"},
      {"caracteres de commande", Demande::pastilles({"\b\f\n\r\t", std::string("\x01\x1f\0", 3)}),
       5,
       R"({"v":1,"id":5,"q":"pastilles","chemins":["\b\f\n\r\t","\u0001\u001f\u0000"]})"
       "\n"},
      {"hors ASCII en UTF-8 brut, DEL tel quel",
       Demande::pastilles({"/\xC3\xA9t\xC3\xA9\x7F\xF0\x9F\x93\x81"}), 6,
       "{\"v\":1,\"id\":6,\"q\":\"pastilles\",\"chemins\":[\"\\/"
       "\xC3\xA9t\xC3\xA9\x7F\xF0\x9F\x93\x81\"]}\n"},
      {"identifiant nul", Demande::etat(), 0,
       R"({"v":1,"id":0,"q":"etat"})"
       "\n"},
      {"plus grand identifiant", Demande::etat(), std::numeric_limits<std::uint64_t>::max(),
       R"({"v":1,"id":18446744073709551615,"q":"etat"})"
       "\n"},
  };
  for (const CasDeLigne& c : cas) {
    SCOPED_TRACE(c.nom);
    // Comparing the optional with a string also fails when no line was produced at all.
    EXPECT_EQ(c.demande.ligne(c.id), c.attendue);
  }
}

TEST(Demande, UnSautDeLigneDansUnCheminNeCoupePasLaLigne) {
  const auto ligne = Demande::pastilles({"/a\nb", "/c"}).ligne(7);
  ASSERT_TRUE(ligne.has_value());
  // The line feed inside the path is escaped as \n, so splitting on 0x0A still yields this one
  // line.
  EXPECT_EQ(std::count(ligne->begin(), ligne->end(), '\n'), 1);
  EXPECT_EQ(ligne->back(), '\n');
  EXPECT_NE(ligne->find(R"("\/a\nb")"), std::string::npos);
}

// A request with `n` paths of `octets` bytes each.
Chemins cheminsDe(std::size_t n, std::size_t octets, char c = 'a') {
  Chemins chemins(n, std::string(octets, c));
  for (std::string& chemin : chemins) {
    // Paths start with '/' unless empty. With c = '/', the whole path is solidus, each costing two
    // bytes on the wire.
    if (!chemin.empty()) chemin.front() = '/';
  }
  return chemins;
}

// acceptee says whether each of pastilles, copier-lien and envoyer gets a line for these paths.
struct CasDeLimite {
  const char* nom;
  Chemins chemins;
  bool acceptee;
};

TEST(Demande, LimitesDeNombreEtDeTailleDesChemins) {
  Chemins trop_long_a_la_fin = cheminsDe(3, 10);
  trop_long_a_la_fin.push_back(std::string(kCheminMax + 1, 'a'));
  std::string deux_octets;
  for (int i = 0; i < 2048; ++i) deux_octets += "\xC3\xA9";  // é: 2048 characters, 4096 bytes

  // Each limit is probed from both sides. 256 paths pass and 257 fail, even when empty. 4096 bytes
  // pass and 4097 fail, even after short paths. The limit counts bytes, not characters. Truncated,
  // 0xFF, overlong and surrogate sequences are refused as not UTF-8.
  const CasDeLimite cas[] = {
      {"256 chemins", cheminsDe(kCheminsMax, 20), true},
      {"257 chemins", cheminsDe(kCheminsMax + 1, 20), false},
      {"257 chemins vides", Chemins(kCheminsMax + 1), false},
      {"chemin de 4096 octets", cheminsDe(1, kCheminMax), true},
      {"chemin de 4097 octets", cheminsDe(1, kCheminMax + 1), false},
      {"4097 octets apres des chemins courts", trop_long_a_la_fin, false},
      {"2048 caracteres de deux octets", {deux_octets}, true},
      {"2049 caracteres de deux octets", {deux_octets + "\xC3\xA9"}, false},
      // Escaping makes the path longer on the wire, not in the count.
      {"4096 octets tous echappes", {std::string(kCheminMax, '\x01')}, true},
      {"UTF-8 tronque", {"/a\xC3"}, false},
      {"octet 0xFF", {"/a\xFF"}, false},
      {"forme trop longue", {"/\xC0\xAF"}, false},
      {"demi-codet de substitution", {"/\xED\xA0\x80"}, false},
  };
  for (const CasDeLimite& c : cas) {
    SCOPED_TRACE(c.nom);
    // cheminEcrivable judges one path, so only the single-path cases are compared with it.
    if (c.chemins.size() == 1) {
      EXPECT_EQ(Demande::cheminEcrivable(c.chemins.front()), c.acceptee);
    }
    // The three kinds with paths share the same limits, so each must agree with acceptee.
    for (const Demande& demande : {Demande::pastilles(c.chemins), Demande::copierLeLien(c.chemins),
                                   Demande::envoyer(c.chemins)}) {
      const auto ligne = demande.ligne(1);
      EXPECT_EQ(ligne.has_value(), c.acceptee) << demande.mot();
      if (ligne) {
        EXPECT_LE(ligne->size(), kLigneMax);
      }
    }
  }
}

// Whether a path can be written is told the same way by cheminEcrivable, by the line of a
// request and by the batches, for paths in ASCII (which skip the full UTF-8 check) as for
// the others.
// A gesture keeps the first paths that one line of its kind can carry: as many as give a
// line with the longest identifier, one more giving none.
TEST(Demande, CheminsQuiTiennentSurUneLigne) {
  struct Exemple {
    const char* nom;
    Chemins chemins;
    std::size_t attendus;  // 0: as many as the line allows
  };
  // The path at index 2 is not UTF-8, so the count stops at the two paths before it, even though
  // the later ones are fine.
  Chemins illisible_au_milieu = cheminsDe(5, 10);
  illisible_au_milieu[2] = "/a\xFF";
  // The count cuts "300 courts" to 256. In "256 de 2100 octets", the paths alone make 537600
  // bytes, so the line stops the count earlier. Solidus paths cost two bytes per byte on the wire,
  // so even fewer of them fit. The exact counts are left to the checks below.
  const std::vector<Exemple> exemples = {
      {"aucun", {}, 0},
      {"300 courts", cheminsDe(300, 20), kCheminsMax},
      {"256 de 2100 octets", cheminsDe(kCheminsMax, 2100), 0},
      {"256 de 2100 solidus", cheminsDe(kCheminsMax, 2100, '/'), 0},
      {"un illisible au milieu", illisible_au_milieu, 2},
  };
  for (const Exemple& c : exemples) {
    for (const auto genre : {Demande::Cas::copierLeLien, Demande::Cas::envoyer}) {
      SCOPED_TRACE(std::string(c.nom) + (genre == Demande::Cas::envoyer ? " envoyer" : ""));
      // avec(n) asks for a line of the first n paths with the largest identifier, 20 digits, the
      // longest line any identifier can give.
      const auto avec = [&](std::size_t n) {
        Chemins premiers(c.chemins.begin(), c.chemins.begin() + static_cast<std::ptrdiff_t>(n));
        const Demande demande = genre == Demande::Cas::envoyer
                                    ? Demande::envoyer(std::move(premiers))
                                    : Demande::copierLeLien(std::move(premiers));
        return demande.ligne(std::numeric_limits<std::uint64_t>::max()).has_value();
      };
      const std::size_t portes = Demande::cheminsQuiTiennent(genre, c.chemins);
      if (c.attendus > 0) {
        EXPECT_EQ(portes, c.attendus);
      }
      EXPECT_TRUE(avec(portes));
      // One more path must give no line. This is checked only when a next path exists and the cap
      // of 256 did not already stop the count; with 300 short paths, the 257th is refused by count
      // alone.
      if (portes < c.chemins.size() && portes < kCheminsMax) {
        EXPECT_FALSE(avec(portes + 1));
      }
    }
  }
  // etat carries no paths, so it can carry none of these.
  EXPECT_EQ(Demande::cheminsQuiTiennent(Demande::Cas::etat, cheminsDe(3, 10)), 0u);
}

// One path goes three ways: alone through cheminEcrivable, alone in a line, and between "/avant"
// and "/apres" in lotsDePastilles. There an unwritable path is dropped, while its two neighbours
// stay together in a single batch.
TEST(Demande, CheminEcrivableSelonLaLigneEtLesLots) {
  // The ASCII path is built with length 9 to keep its NUL. In the two cases with sixteen ASCII
  // bytes first, the bad bytes come only at the end, so the check must look past a run of ASCII to
  // refuse them. The other cases cover a lone continuation byte, an overlong form, a code point
  // past U+10FFFF and an encoded surrogate.
  const CasDeLimite cas[] = {
      {"ASCII avec commandes et DEL", {std::string("/a\0\x01\x1f\x7f\"\\/", 9)}, true},
      {"ASCII de 4096 octets", {std::string(kCheminMax, '/')}, true},
      {"ASCII de 4097 octets", {std::string(kCheminMax + 1, '/')}, false},
      {"UTF-8 de deux a quatre octets", {"/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, true},
      {"octet de suite seul", {"/\x80"}, false},
      {"UTF-8 tronque en fin", {"/abcdefghijklmnop\xE2\x82"}, false},
      {"octet 0xFF apres 16 octets ASCII", {"/abcdefghijklmnop\xFF"}, false},
      {"forme trop longue", {"/\xE0\x80\xAF"}, false},
      {"au-dela de U+10FFFF", {"/\xF4\x90\x80\x80"}, false},
      {"demi-codet de substitution", {"/\xED\xBF\xBF"}, false},
  };
  for (const CasDeLimite& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string& chemin = c.chemins.front();
    EXPECT_EQ(Demande::cheminEcrivable(chemin), c.acceptee);
    EXPECT_EQ(Demande::pastilles({chemin}).ligne(1).has_value(), c.acceptee);
    const std::vector<Chemins> attendus = c.acceptee
                                              ? std::vector<Chemins>{{"/avant", chemin, "/apres"}}
                                              : std::vector<Chemins>{{"/avant", "/apres"}};
    EXPECT_EQ(Demande::lotsDePastilles({"/avant", chemin, "/apres"}), attendus);
  }
}

// A `pastilles` request with 200 paths made of solidus characters (and one letter where
// an odd byte is needed) whose line, 0x0A included, is `longueur` bytes long. Each
// solidus is one byte of the path and two on the wire.
Demande demandeDeLongueur(std::size_t longueur) {
  // With 200 paths, even a full line leaves each path well under 4096 bytes, so only the line
  // length can refuse the request.
  constexpr std::size_t kNombre = 200;
  // The header is that of identifier 1, so the length holds only for ligne(1). A larger identifier
  // adds its extra digits to the line.
  const std::string entete = R"({"v":1,"id":1,"q":"pastilles","chemins":[)";
  const std::string fin = "]}\n";
  // Two quotation marks per path and a comma between paths.
  const std::size_t autour = entete.size() + fin.size() + kNombre * 2 + (kNombre - 1);
  // autour is 41 + 3 + 400 + 199 = 643 bytes, so longueur must be at least 643, or contenu wraps
  // around.
  const std::size_t contenu = longueur - autour;
  Chemins chemins;
  for (std::size_t i = 0; i < kNombre; ++i) {
    // The wire bytes are shared as evenly as possible. With contenu 1005, the first 5 paths get 6
    // bytes (three solidus) and the other 195 get 5 (two solidus and a letter).
    const std::size_t sur_le_fil = contenu / kNombre + (i < contenu % kNombre ? 1 : 0);
    std::string chemin(sur_le_fil / 2, '/');
    if (sur_le_fil % 2 == 1) chemin.push_back('a');
    chemins.push_back(chemin);
  }
  return Demande::pastilles(chemins);
}

// The limit applies to the escaped length with the 0x0A. A line of exactly the limit is accepted,
// and one byte more is refused.
TEST(Demande, LongueurDeLigneAvecLeCoutDuSolidus) {
  const Demande juste = demandeDeLongueur(kLigneMax);
  std::size_t octets_des_chemins = 0;
  // chemins() copies each path, which this loop only reads.
  for (const std::string& chemin : juste.chemins()) {
    EXPECT_LE(chemin.size(), kCheminMax);
    octets_des_chemins += chemin.size();
  }
  // Counted before escaping, the paths would fit twice over.
  EXPECT_LT(2 * octets_des_chemins, kLigneMax + 1000);

  const auto ligne = juste.ligne(1);
  ASSERT_TRUE(ligne.has_value());
  EXPECT_EQ(ligne->size(), kLigneMax);
  EXPECT_EQ(demandeDeLongueur(kLigneMax + 1).ligne(1), std::nullopt);

  // Every path within the limits, yet the line is far too long.
  EXPECT_EQ(Demande::pastilles(cheminsDe(kCheminsMax, kCheminMax, '/')).ligne(1), std::nullopt);
}

// Batches of badge requests: every path that a request can carry is in exactly one batch,
// in the given order; each batch makes a line with the largest identifier; a batch is cut
// only when the next path would not fit in it.
TEST(Demande, LotsDePastillesTiennentDansUneLigne) {
  // laisses lists the paths expected to be dropped; all the others must come out in their order.
  struct Cas {
    const char* nom;
    Chemins chemins;
    Chemins laisses;  // those no request can carry
  };
  // ordinaires hit the cap of 256 paths. deuxKilos, at 2043 bytes each, hit the line length first.
  // longs take 8192 bytes each on the wire. In melanges, one path is too long, and "\xC3\x28" is
  // not UTF-8 because 0x28 is no continuation byte.
  Chemins ordinaires, deuxKilos, longs, melanges;
  for (std::size_t i = 0; i < 600; ++i) ordinaires.push_back("/r/" + std::to_string(i));
  for (std::size_t i = 0; i < kCheminsMax; ++i) {
    deuxKilos.push_back("/r/" + std::string(2040, static_cast<char>('a' + i % 26)));
  }
  longs = cheminsDe(kCheminsMax + 10, kCheminMax, '/');
  melanges = {"/r/a", std::string(kCheminMax + 1, 'x'), "/r/b", "/r/\xC3\x28", "/r/c"};
  const Cas cas[] = {
      {"aucun chemin", {}, {}},
      {"six cents chemins courts", ordinaires, {}},
      {"256 chemins de 2 Ko", deuxKilos, {}},
      {"chemins de 4096 solidus", longs, {}},
      {"chemins trop longs ou pas en UTF-8",
       melanges,
       {std::string(kCheminMax + 1, 'x'), "/r/\xC3\x28"}},
  };
  for (const Cas& c : cas) {
    const std::vector<Chemins> lots = Demande::lotsDePastilles(c.chemins);
    Chemins joints;
    for (std::size_t i = 0; i < lots.size(); ++i) {
      const Chemins& lot = lots[i];
      // No batch is ever empty, so "aucun chemin" must give no batch at all.
      EXPECT_FALSE(lot.empty()) << c.nom;
      EXPECT_LE(lot.size(), kCheminsMax) << c.nom;
      EXPECT_TRUE(Demande::pastilles(lot).ligne(std::numeric_limits<std::uint64_t>::max()))
          << c.nom << ", lot " << i;
      // Adding the next batch's first path must refuse the line, by count or by length, which
      // shows no batch was cut early.
      if (i + 1 < lots.size()) {
        Chemins plus = lot;
        plus.push_back(lots[i + 1].front());
        EXPECT_FALSE(Demande::pastilles(plus).ligne(std::numeric_limits<std::uint64_t>::max()))
            << c.nom << ": lot " << i << " could have taken one more path";
      }
      joints.insert(joints.end(), lot.begin(), lot.end());
    }
    // The expected paths are the input minus laisses, in order. find compares by value, so any
    // copy of a dropped path is dropped too.
    Chemins attendus;
    for (const std::string& chemin : c.chemins) {
      if (std::find(c.laisses.begin(), c.laisses.end(), chemin) == c.laisses.end()) {
        attendus.push_back(chemin);
      }
    }
    EXPECT_EQ(joints, attendus) << c.nom;
  }
  // 600 short paths make batches of 256, 256 and 88. 256 paths of 2043 bytes overflow the line
  // once, giving two batches.
  EXPECT_EQ(Demande::lotsDePastilles(ordinaires).size(), 3u);
  EXPECT_EQ(Demande::lotsDePastilles(deuxKilos).size(), 2u);
}

// A batch cut path by path carries the measure of its paths, and its line is not measured
// again: it must be the line, byte for byte, of the same paths given one by one.
TEST(Demande, UnLotDecoupeDonneLaLigneDeSesChemins) {
  // Each of the 300 paths mixes quotation marks, a backslash, a line feed, a tab, 0x01, DEL and
  // UTF-8, so a batch's carried measure must count every kind of escape.
  Chemins echappes;
  for (int i = 0; i < 300; ++i) {
    echappes.push_back("/r/\"guillemets\"\\" + std::to_string(i) +
                       "\n\t\x01\x7F/\xC3\xA9t\xC3\xA9");
  }
  Chemins deuxKilos;
  // 259 paths of 2043 bytes are cut by the line length, not by the count.
  for (std::size_t i = 0; i < kCheminsMax + 3; ++i) {
    deuxKilos.push_back("/r/" + std::string(2040, static_cast<char>('a' + i % 26)));
  }
  const Chemins cas[] = {echappes, deuxKilos, cheminsDe(kCheminsMax + 10, kCheminMax, '/')};
  for (const Chemins& chemins : cas) {
    // ajouter returns a batch only when the path just given closes it, and finir hands over the
    // rest; without finir the last batch is lost.
    Demande::DecoupeDesLots decoupe;
    std::vector<CheminsEnBloc> lots;
    for (const std::string& chemin : chemins) {
      if (auto lot = decoupe.ajouter(chemin)) lots.push_back(std::move(*lot));
    }
    if (auto lot = decoupe.finir()) lots.push_back(std::move(*lot));
    ASSERT_GE(lots.size(), 2u);
    for (const CheminsEnBloc& lot : lots) {
      ASSERT_TRUE(lot.octetsEnJson().has_value());
      // pastilles(lot.enChaines()) builds the same paths from copies and measures them afresh, so
      // the two lines must match byte for byte.
      const auto mesuree = Demande::pastillesDuLot(lot).ligne(7);
      const auto remesuree = Demande::pastilles(lot.enChaines()).ligne(7);
      ASSERT_TRUE(remesuree.has_value());
      EXPECT_EQ(mesuree, remesuree);
    }
  }
}

// A batch whose line is exactly the limit with the largest identifier stays whole.
TEST(Demande, UnLotDeLaLongueurMaximaleResteEntier) {
  // enOctets(n) gives paths whose line is n bytes with the largest identifier: demandeDeLongueur
  // writes identifier 1, and 2^64−1 takes 19 more digits.
  const auto enOctets = [](std::size_t n) {
    const Demande demande = demandeDeLongueur(n - 19);  // 1 written as 20 digits
    return demande.chemins();
  };
  const Chemins juste = enOctets(kLigneMax);
  ASSERT_EQ(Demande::pastilles(juste).ligne(std::numeric_limits<std::uint64_t>::max())->size(),
            kLigneMax);
  // A line of exactly the limit keeps all 200 paths in one batch; one byte more splits them into
  // two.
  EXPECT_EQ(Demande::lotsDePastilles(juste).size(), 1u);
  EXPECT_EQ(Demande::lotsDePastilles(enOctets(kLigneMax + 1)).size(), 2u);
}

// The etat line parses as an object with only the keys v, id and q, even with the longest
// identifier.
TEST(Demande, EtatATroisClesEtNeDependPasDeSaTaille) {
  const auto ligne = Demande::etat().ligne(std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(ligne.has_value());
  simdjson::dom::parser lecteur;
  simdjson::dom::object objet;
  ASSERT_EQ(lecteur.parse(*ligne).get_object().get(objet), simdjson::SUCCESS);
  std::multiset<std::string> cles;
  for (const auto champ : objet) cles.emplace(champ.key);
  EXPECT_EQ(cles, (std::multiset<std::string>{"v", "id", "q"}));
}

// Reads a request line back with an independent JSON reader and checks every value.
void verifierRelecture(const Demande& demande, std::uint64_t id) {
  const auto ligne = demande.ligne(id);
  ASSERT_TRUE(ligne.has_value());
  // The line must hold exactly one 0x0A, as its last byte.
  ASSERT_EQ(std::count(ligne->begin(), ligne->end(), '\n'), 1);
  ASSERT_EQ(ligne->back(), '\n');

  simdjson::dom::parser lecteur;
  simdjson::dom::object objet;
  ASSERT_EQ(lecteur.parse(*ligne).get_object().get(objet), simdjson::SUCCESS);
  // The keys go into a multiset, so a key written twice makes the comparison fail.
  std::multiset<std::string> cles;
  for (const auto champ : objet) cles.emplace(champ.key);
  const bool avec_chemins = demande.cas() != Demande::Cas::etat;
  std::multiset<std::string> attendues{"v", "id", "q"};
  if (avec_chemins) attendues.insert("chemins");
  EXPECT_EQ(cles, attendues);

  std::int64_t v = 0;
  std::uint64_t lu = 0;
  std::string_view q;
  EXPECT_EQ(objet["v"].get_int64().get(v), simdjson::SUCCESS);
  EXPECT_EQ(v, 1);
  // The id is read as unsigned 64-bit, so 2^64−1 must survive the round trip.
  EXPECT_EQ(objet["id"].get_uint64().get(lu), simdjson::SUCCESS);
  EXPECT_EQ(lu, id);
  EXPECT_EQ(objet["q"].get_string().get(q), simdjson::SUCCESS);
  EXPECT_EQ(q, demande.mot());
  if (avec_chemins) {
    simdjson::dom::array tableau;
    ASSERT_EQ(objet["chemins"].get_array().get(tableau), simdjson::SUCCESS);
    Chemins relus;
    for (const auto element : tableau) {
      std::string_view chemin;
      ASSERT_EQ(element.get_string().get(chemin), simdjson::SUCCESS);
      relus.emplace_back(chemin);
    }
    // chemins() gives the paths as strings, in order, to compare with the ones read back.
    EXPECT_EQ(relus, demande.chemins());
  }
}

TEST(Demande, RelectureParUnLecteurIndependant) {
  verifierRelecture(Demande::etat(), 1);
  verifierRelecture(Demande::pastilles({}), 0);
  // The last path is built with length 5, so its NUL stays in.
  verifierRelecture(
      Demande::copierLeLien({"/", "//", "/a\"b\\c/d", std::string("/\0\x01\x1f\x7f", 5)}), 42);
  // Paths in several scripts, plus an emoji, go through as raw UTF-8 and must read back unchanged.
  verifierRelecture(Demande::envoyer({"/Users/zoé/Документы/日本語/😀.txt"}),
                    std::numeric_limits<std::uint64_t>::max());
  // 256 paths of 1000 bytes: the count at its cap, with the line still within its length.
  verifierRelecture(Demande::pastilles(cheminsDe(kCheminsMax, 1000)), 9);

  // Random paths over a mix of bytes that need escaping and valid UTF-8 sequences.
  const std::string morceaux[] = {"/",
                                  "a",
                                  "\"",
                                  "\\",
                                  "\n",
                                  "\r",
                                  "\t",
                                  std::string(1, '\0'),
                                  "\x1b",
                                  "\x7f",
                                  " ",
                                  "\xC3\xA9",
                                  "\xE2\x80\xA8",
                                  "\xF0\x9F\x98\x80",
                                  "u"};
  // A fixed seed gives the same 200 requests on every run.
  std::mt19937 alea(1234);
  std::uniform_int_distribution<std::size_t> choix(0, std::size(morceaux) - 1);
  std::uniform_int_distribution<int> longueur(0, 40);
  for (int essai = 0; essai < 200; ++essai) {
    // 0 to 40 modulo 8 gives 0 to 7 paths, empty lists included.
    Chemins chemins(static_cast<std::size_t>(longueur(alea)) % 8);
    for (std::string& chemin : chemins) {
      for (int i = longueur(alea); i > 0; --i) chemin += morceaux[choix(alea)];
    }
    // mt19937 yields 32-bit values, so these identifiers stay below 2^32.
    verifierRelecture(Demande::pastilles(chemins), static_cast<std::uint64_t>(alea()));
  }
}

}  // namespace
}  // namespace mirune
