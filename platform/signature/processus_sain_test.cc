// Reading a process's state and executable mappings, and the rules on them: tables of
// texts as the kernel writes them, then real files for the ownership rule.
#include "platform/signature/processus_sain.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/base/fichiers.h"
#include "testsupport/dossier_temporaire.h"

namespace mirune::processus {
namespace {

// One mapping of an smaps text: its header and the fields that follow it.
std::string mapping(std::string_view entete, int anonymeKo = 0) {
  // The Anonymous line is the one field projectionsExecutables needs before the next header. Size,
  // Rss and VmFlags end with a colon and are skipped, which checks that other fields do not break
  // the reading.
  return std::string(entete) +
         "\nSize:                  8 kB\nRss:                   8 kB\nAnonymous:      " +
         std::to_string(anonymeKo) + " kB\nVmFlags: rd ex mr mw me\n";
}

TEST(ProjectionsExecutables, GardeLesExecutablesAvecLeurFichierEtLeursPagesAnonymes) {
  // The rw-p mapping is dropped despite its 12 kB, since only an 'x' as third rights letter keeps
  // a mapping. "a b.so" keeps its blank. The rwxp line's trailing blank gives an empty path, and
  // the memfd keeps "(deleted)" as the kernel shows it.
  const std::string smaps =
      mapping("55df1c541000-55df1c565000 r-xp 00004000 fe:00 247476     /usr/bin/grep") +
      mapping("55df1c565000-55df1c570000 rw-p 0002a000 fe:00 247476     /usr/bin/grep", 12) +
      mapping("7f488a64c000-7f488a7a2000 r-xp 00026000 103:1a 332835   /usr/lib/a b.so", 4) +
      mapping("7f488a8b6000-7f488a8b8000 r-xp 00000000 00:00 0          [vdso]") +
      mapping("7f0000000000-7f0000001000 rwxp 00000000 00:00 0 ") +
      mapping("7f0000001000-7f0000002000 r-xs 00000000 00:01 2052       /memfd:x (deleted)");
  const auto projections = projectionsExecutables(smaps);
  ASSERT_TRUE(projections.has_value());
  // Fields in Projection's order: majeur, mineur, inode, chemin, anonymeKo, taille. "103:1a" reads
  // as hex, giving 0x103 and 0x1a. 0x55df1c565000 - 0x55df1c541000 gives the taille 0x24000, and
  // 0x7f488a7a2000 - 0x7f488a64c000 gives 0x156000.
  const std::vector<Projection> attendues = {
      {0xfe, 0x00, 247476, "/usr/bin/grep", 0, 0x24000},
      {0x103, 0x1a, 332835, "/usr/lib/a b.so", 4, 0x156000},
      {0, 0, 0, "[vdso]", 0, 0x2000},
      {0, 0, 0, "", 0, 0x1000},
      {0, 1, 2052, "/memfd:x (deleted)", 0, 0x1000},
  };
  EXPECT_EQ(*projections, attendues);
}

TEST(ProjectionsExecutables, UnTexteQuiNEstPasDuSmapsNeDonneRien) {
  // The first two cases leave an executable mapping without its Anonymous line, once before the
  // end of the text and once at it. The others break a header field or the Anonymous value and its
  // unit.
  const std::string bonneEntete = "7f0000000000-7f0000001000 r-xp 00000000 fe:00 12 /bin/x";
  const struct {
    const char* cas;
    std::string texte;
  } cas[] = {
      {"executable mapping without Anonymous", bonneEntete + "\nSize: 4 kB\n"},
      {"executable mapping last, without Anonymous", mapping(bonneEntete) + bonneEntete + "\n"},
      {"range without dash", mapping("7f0000000000 r-xp 00000000 fe:00 12 /bin/x")},
      {"range not hexadecimal", mapping("7g00-7f01 r-xp 00000000 fe:00 12 /bin/x")},
      {"rights of three letters", mapping("7f00-7f01 r-x 00000000 fe:00 12 /bin/x")},
      {"device without colon", mapping("7f00-7f01 r-xp 00000000 fe00 12 /bin/x")},
      {"inode not a number", mapping("7f00-7f01 r-xp 00000000 fe:00 1x /bin/x")},
      {"Anonymous not in kB", bonneEntete + "\nAnonymous: 4 MB\n"},
      {"Anonymous not a number", bonneEntete + "\nAnonymous: quatre kB\n"},
  };
  for (const auto& un : cas) {
    EXPECT_FALSE(projectionsExecutables(un.texte).has_value()) << un.cas;
  }
  // Empty text gives an empty list rather than nothing: the loop never runs and anonymeLu starts
  // true.
  EXPECT_EQ(projectionsExecutables(""), std::vector<Projection>{});
}

TEST(Libre, NiArreteNiTrace) {
  // Tabs follow the colons, as the kernel writes them. libre skips both blanks and tabs before the
  // value.
  const auto statut = [](std::string_view etat, std::string_view traceur) {
    return "Name:\tMirune\nUmask:\t0022\nState:\t" + std::string(etat) +
           "\nTgid:\t12\nPid:\t12\nPPid:\t1\nTracerPid:\t" + std::string(traceur) +
           "\nUid:\t1000\t1000\t1000\t1000\n";
  };
  // "tracing stop" fails on its state alone, before its tracer is read. "no state" and "no tracer
  // line" fail because both keys must be seen.
  const struct {
    const char* cas;
    std::string texte;
    bool libre;
  } cas[] = {
      {"sleeping", statut("S (sleeping)", "0"), true},
      {"running", statut("R (running)", "0"), true},
      {"disk sleep", statut("D (disk sleep)", "0"), true},
      {"stopped", statut("T (stopped)", "0"), false},
      {"tracing stop", statut("t (tracing stop)", "77"), false},
      {"traced while running", statut("S (sleeping)", "77"), false},
      {"zombie", statut("Z (zombie)", "0"), false},
      {"dead", statut("X (dead)", "0"), false},
      {"no state", "Name:\tMirune\nTracerPid:\t0\n", false},
      {"no tracer line", "Name:\tMirune\nState:\tS (sleeping)\n", false},
      {"empty", "", false},
  };
  for (const auto& un : cas) EXPECT_EQ(libre(un.texte), un.libre) << un.cas;
}

// Takes the device and inode from stat of the real file, so the fstat comparison in
// sansCodeEtranger can match. taille is left 0, which is never checked for a file mapping.
Projection projectionDe(const std::string& chemin, int anonymeKo = 0) {
  struct stat etat {};
  EXPECT_EQ(::stat(chemin.c_str(), &etat), 0) << chemin;
  return {major(etat.st_dev), minor(etat.st_dev), etat.st_ino, chemin,
          static_cast<std::uint64_t>(anonymeKo)};
}

// The first library the loader mapped into this process from a file owned by root and
// writable by root alone (the C library, on any Linux of ours).
std::string bibliothequeDuSysteme() {
  // Only r-xp lines holding a libc.so path, owned by uid 0 with no group or other write bit, pass.
  // This is the same ownership rule sansCodeEtranger applies, so the library chosen is one it must
  // accept.
  std::ifstream maps("/proc/self/maps");
  std::string ligne;
  while (std::getline(maps, ligne)) {
    // A blank followed by a slash starts the path column, since the earlier fields hold no slash.
    const std::size_t chemin = ligne.find(" /");
    if (chemin == std::string::npos || ligne.find(" r-xp ") == std::string::npos) continue;
    const std::string fichier = ligne.substr(chemin + 1);
    struct stat etat {};
    if (fichier.find("libc.so") != std::string::npos && ::stat(fichier.c_str(), &etat) == 0 &&
        etat.st_uid == 0 && (etat.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
      return fichier;
    }
  }
  // An empty result stops the table test at its ASSERT_FALSE.
  return "";
}

TEST(SansCodeEtranger, LExecutableLesFichiersDeRootEtLeNoyauSeulement) {
  // The executable is accepted by its device and inode alone, even though this test's user owns
  // it.
  test::DossierTemporaire dossier;
  const std::string executable = dossier.sous("Mirune");
  const std::string autre = dossier.sous("attaque.so");
  const std::string ouvert = dossier.sous("ouvert.so");
  ASSERT_TRUE(test::ecrireFichier(executable, std::string("\x7f"
                                                          "ELF")));
  ASSERT_TRUE(test::ecrireFichier(autre, std::string("\x7f"
                                                     "ELF")));
  ASSERT_TRUE(test::ecrireFichier(ouvert, std::string("\x7f"
                                                      "ELF")));
  // Not root's: the attacker's own file. Run as root, the test hands it to another user.
  if (::geteuid() == 0) {
    // Run as root, the file would be root's and pass, so it is handed to another uid. Run as
    // another user, it is that user's already.
    ASSERT_EQ(::chown(autre.c_str(), 65534, 65534), 0);
  }
  // Anyone may change it (run as root, it is also root's).
  ASSERT_EQ(::chmod(ouvert.c_str(), 0777), 0);
  const std::string systeme = bibliothequeDuSysteme();
  ASSERT_FALSE(systeme.empty());

  struct stat etat {};
  ASSERT_EQ(::stat(executable.c_str(), &etat), 0);
  const Executable lui{etat.st_dev, etat.st_ino};
  Projection remplacee = projectionDe(systeme);
  // With the inode off by one, fstat of the file at that path no longer matches the mapping.
  remplacee.inode += 1;  // the file now at that path is not the mapped one
  Projection supprimee = projectionDe(systeme);
  // No file has this path, so the open fails.
  supprimee.chemin += " (deleted)";

  // "[heap]" has inode 0 but is neither vdso nor vsyscall. "[vsyscall]" is accepted whatever its
  // taille, and an empty list is accepted since no mapping fails. A vdso whose size differs by
  // 4096 is refused, as is any mapping with anonymous kilobytes.
  const struct {
    const char* cas;
    std::vector<Projection> projections;
    bool sain;
  } cas[] = {
      {"its executable, a system library, the vdso",
       {projectionDe(executable),
        projectionDe(systeme),
        {0, 0, 0, "[vdso]", 0, tailleDeNotreVdso()},
        {0, 0, 0, "[vsyscall]", 0}},
       true},
      {"no mapping at all", {}, true},
      {"anonymous code", {projectionDe(executable), {0, 0, 0, "", 0}}, false},
      {"executable heap", {projectionDe(executable), {0, 0, 0, "[heap]", 0}}, false},
      {"memfd", {projectionDe(executable), {0, 1, 2052, "/memfd:x (deleted)", 0}}, false},
      {"a file of the user", {projectionDe(executable), projectionDe(autre)}, false},
      {"a file anyone may write", {projectionDe(executable), projectionDe(ouvert)}, false},
      {"the library replaced at its path", {projectionDe(executable), remplacee}, false},
      {"the library deleted", {projectionDe(executable), supprimee}, false},
      {"a patched page of the executable", {projectionDe(executable, 4)}, false},
      {"a patched page of a library", {projectionDe(executable), projectionDe(systeme, 4)}, false},
      {"a patched page of the vdso", {{0, 0, 0, "[vdso]", 4, tailleDeNotreVdso()}}, false},
      {"a vdso of another size", {{0, 0, 0, "[vdso]", 0, tailleDeNotreVdso() + 4096}}, false},
  };
  for (const auto& un : cas) {
    // The default tailleDuVdso is tailleDeNotreVdso(), the value the vdso rows were built with.
    EXPECT_EQ(sansCodeEtranger(un.projections, lui), un.sain) << un.cas;
  }
}

// This very test program passes: its executable, the system's libraries, the vdso.
TEST(SansCodeEtranger, CeProgrammeEstSain) {
  // Passes only if none of this binary's executable mappings holds anonymous pages or comes from a
  // file the rule refuses. stat of /proc/self/exe follows the link to the running binary for its
  // device and inode.
  std::ifstream flux("/proc/self/smaps");
  std::stringstream smaps;
  smaps << flux.rdbuf();
  const auto projections = projectionsExecutables(smaps.str());
  ASSERT_TRUE(projections.has_value());
  struct stat etat {};
  ASSERT_EQ(::stat("/proc/self/exe", &etat), 0);
  EXPECT_TRUE(sansCodeEtranger(*projections, {etat.st_dev, etat.st_ino}));

  std::ifstream statut("/proc/self/status");
  std::stringstream texte;
  texte << statut.rdbuf();
  // Fails when the test runs under a tracer, whose pid then shows in TracerPid.
  EXPECT_TRUE(libre(texte.str()));
}

}  // namespace
}  // namespace mirune::processus
