/*
 * Tests the two command parsers against tables of expected results. commandesDesMots turns
 * command-line words into one or two commands, with paths made absolute against "/ici".
 * commandeDeLaLigne turns one JSON line into a command. Each row goes through its parser; the test
 * first checks which alternative of the result variant it holds, then compares the commands with
 * their generated equality. Refused forms only need to yield the string alternative; the wording
 * of the reason is not checked.
 */
#include "hosts/terminal/commande.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirune::hote {
namespace {

// These helpers wrap each kind as a Commande so expected vectors read like the command line. In
// the tables, genre 0 is a selection, 1 is --fond, 2 is --barre and 3 is --outils.
Commande menu(int genre, Contexte contexte) { return CommandeMenu{genre, std::move(contexte)}; }
Commande ls(std::string dossier) { return CommandeLs{std::move(dossier)}; }
Commande choix(std::uint64_t n) { return CommandeChoisir{n}; }

TEST(CommandesDesMots, LesFormesDeLaLigneDeCommande) {
  using Selection = std::vector<std::string>;
  const struct {
    std::vector<std::string> mots;
    std::vector<Commande> attendues;
  } cas[] = {
      {{"ls", "docs/"}, {ls("/ici/docs")}},
      {{"ls", "/"}, {ls("/")}},
      {{"menu", "a", "/x/b"}, {menu(0, {Selection{"/ici/a", "/x/b"}, std::nullopt})}},
      {{"menu", "--fond", "d"}, {menu(1, {std::nullopt, "/ici/d"})}},
      {{"menu", "--barre", "/d"}, {menu(2, {std::nullopt, "/d"})}},
      {{"menu", "--outils"}, {menu(3, {})}},
      {{"choisir", "2", "a"}, {menu(0, {Selection{"/ici/a"}, std::nullopt}), choix(2)}},
      {{"choisir", "1", "--fond", "/d"}, {menu(1, {std::nullopt, "/d"}), choix(1)}},
      {{"etat"}, {CommandeEtat{}}},
  };
  for (const auto& c : cas) {
    // "/ici" stands as the current folder: "docs/" is joined to it and loses its trailing slash,
    // giving "/ici/docs", while "/" and "/x/b" stay as they are.
    auto lu = commandesDesMots(c.mots, "/ici");
    // An ASSERT ends the whole test at the first failing row, before std::get could throw
    // bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<std::vector<Commande>>(lu)) << c.mots[0];
    // For "choisir" the vector holds the menu command first, then the choice of its item.
    EXPECT_EQ(std::get<std::vector<Commande>>(lu), c.attendues) << c.mots[0];
  }
}

TEST(CommandesDesMots, LesFormesRefusees) {
  // The refused forms are wrong word counts, a choice numbered 0 or not a number, --fond without
  // its folder, --outils with a folder, and an unknown command.
  const std::vector<std::vector<std::string>> cas = {
      {},
      {"ls"},
      {"ls", "a", "b"},
      {"menu"},
      {"menu", "--fond"},
      {"menu", "--fond", "a", "b"},
      {"menu", "--outils", "a"},
      {"choisir", "0", "a"},
      {"choisir", "x", "a"},
      {"choisir", "1"},
      {"etat", "x"},
      {"cp", "a", "b"},
  };
  for (const auto& mots : cas) {
    // An empty word list has no mots[0], so the message prints "(rien)" instead.
    EXPECT_TRUE(std::holds_alternative<std::string>(commandesDesMots(mots, "/ici")))
        << (mots.empty() ? "(rien)" : mots[0]);
  }
}

// JSON paths are not made absolute: the selection keeps "b" as given, though "ls" still drops the
// trailing slash of "/x/". A genre of 7 is passed on as is, a missing genre reads as 0, and a null
// selection reads as none.
TEST(CommandeDeLaLigne, LesCommandesJson) {
  const struct {
    const char* ligne;
    Commande attendue;
  } cas[] = {
      {R"({"commande":"ls","dossier":"/x/"})", ls("/x")},
      {R"({"commande":"menu","selection":["/a","b"]})",
       menu(0, {std::vector<std::string>{"/a", "b"}, std::nullopt})},
      {R"({"commande":"menu","genre":1,"cible":"/d","selection":null})",
       menu(1, {std::nullopt, "/d"})},
      {R"({"commande":"menu","genre":7})", menu(7, {})},
      {R"({"commande":"choisir","article":3})", choix(3)},
      {R"({"commande":"etat"})", CommandeEtat{}},
  };
  for (const auto& c : cas) {
    auto lu = commandeDeLaLigne(c.ligne);
    // gtest streams the message only on failure, when lu holds the reason, so
    // std::get<std::string> is then the held alternative.
    ASSERT_TRUE(std::holds_alternative<Commande>(lu))
        << c.ligne << ": " << std::get<std::string>(lu);
    EXPECT_EQ(std::get<Commande>(lu), c.attendue) << c.ligne;
  }
  auto quitter = commandeDeLaLigne(R"({"commande":"quitter"})");
  ASSERT_TRUE(std::holds_alternative<Commande>(quitter));
  EXPECT_EQ(std::get<Commande>(quitter), Commande(CommandeQuitter{}));
}

TEST(CommandeDeLaLigne, LesLignesRefusees) {
  // These lines are refused: text that is not a JSON object, no "commande", ls without a folder or
  // with a relative one, a genre given as a string or too large for an int, a selection that is
  // not an array, a path holding NUL, and article 0 or missing.
  for (const char* ligne : {
           "ls /x",
           "[]",
           R"({"dossier":"/x"})",
           R"({"commande":"ls"})",
           R"({"commande":"ls","dossier":"relatif"})",
           R"({"commande":"menu","genre":"0"})",
           R"({"commande":"menu","genre":4294967296})",
           R"({"commande":"menu","selection":"/a"})",
           R"({"commande":"menu","selection":["/a\u0000"]})",
           R"({"commande":"choisir","article":0})",
           R"({"commande":"choisir"})",
           R"({"commande":"rm"})",
       }) {
    EXPECT_TRUE(std::holds_alternative<std::string>(commandeDeLaLigne(ligne))) << ligne;
  }
}

}  // namespace
}  // namespace mirune::hote
