// A flood from a peer that passes the extension's check, end to end: the real extension's
// process, run by the terminal Finder from the application's bundle, links to a flooding
// program signed into a copy of that bundle as the build signs the application (the debug
// variant: ad hoc, with the application's identifier). It pushes 600 lines a second, each
// with some 60 KB of roots that differ from the last, for 8 seconds. The extension must
// live through it with bounded memory and CPU, and once the flooding peer has gone, link
// again to the genuine application at its cadence and give back every badge.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "link/etat_du_lien.h"
#include "packaging/bout_en_bout_test.h"
#include "packaging/enfant.h"
#include "platform/base/verrou.h"
#include "platform/signature/signature_bundle.h"

namespace mirune::demo {
namespace {

using Horloge = std::chrono::steady_clock;

constexpr long lignesParSeconde = 600;
constexpr long secondes = 8;  // the flood that ended the extension did so in about 7 s

// What the flooded extension may use, and why.
//
// Memory. Whatever the rate, it holds one line being read and parsed (the protocol caps a
// line at 512 KiB; these are 60 KB, with the parser's buffers for them), the newest roots
// kept aside for the next application, and the roots applied (the store's, and the watched
// folders given to the Finder): a few copies of 60 KB, about 1 MiB. Its peak resident set
// may grow by 8 MiB over the whole flood (what some 140 pushes weigh: a quarter of a
// second of flood), and by 1 MiB over the flood's second half, once settled: a process that
// keeps even one push in twenty grows by 1.8 MB a second. Under TSan, whose runtime shadows
// every byte handed out and reuses freed blocks late, the figures are a few times ours and
// the settled half alone is bounded, by 8 MiB (at TSan's pace, some 270 lines a second, a
// process that keeps every push grows by some 70 MB over that half). Under ASan, whose quarantine
// keeps up to 256 MiB of freed blocks aside by design, the resident set measures the runtime, not
// the extension.
constexpr bool sousSanitiseur = std::string_view(MIRUNE_SANITISEUR) != "";
constexpr bool sousAsan = std::string_view(MIRUNE_SANITISEUR) == "address";
constexpr long croissanceMax = 8 * 1024;  // KiB
constexpr long croissanceEtablieMax = sousSanitiseur ? 8 * 1024 : 1024;
// CPU. A push costs the reader one read, one parse and one move; what grows with the roots
// (the store, the watched folders, the Finder's channel) runs ten times a second at most.
// In an optimised build the extension keeps the flood's pace (600 lines a second) with
// less than half a core (a sixth on the machine this was written on; applying each push as
// it comes took nearly a whole core and fell behind). A sanitized build cannot keep that
// pace (under ASan at -O0, a parse of 60 KB takes milliseconds): the socket then holds the
// flooding peer back to the extension's pace, its reader takes one whole core, and the
// rest of the extension (ten applications a second, each far slower there) must stay
// within one more: a weaker bound, that only says that nothing else spins.
constexpr double coeursMax = sousSanitiseur ? 2.0 : 0.5;

// A field of /proc/<pid>/status, in KiB ("VmHWM": the peak resident set; "VmRSS").
std::optional<long> memoire(pid_t pid, std::string_view champ) {
  std::ifstream etat("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(etat, ligne)) {
    if (ligne.starts_with(champ) && ligne.size() > champ.size() && ligne[champ.size()] == ':') {
      return std::stol(ligne.substr(champ.size() + 1));
    }
  }
  return std::nullopt;
}

// The CPU time the whole process has used, user and system, from /proc/<pid>/stat.
std::optional<std::chrono::milliseconds> tempsDeCalcul(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string texte((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t nom = texte.rfind(')');
  if (nom == std::string::npos) return std::nullopt;
  std::istringstream champs(texte.substr(nom + 2));  // from the state, the third field
  std::vector<std::string> valeurs;
  for (std::string champ; champs >> champ && valeurs.size() < 13;) valeurs.push_back(champ);
  if (valeurs.size() < 13) return std::nullopt;  // utime and stime: the 14th and 15th fields
  const long tics = std::stol(valeurs[11]) + std::stol(valeurs[12]);
  return std::chrono::milliseconds(tics * 1000 / ::sysconf(_SC_CLK_TCK));
}

// The lines the flooding peer writes on its standard output, and a bounded wait for one.
class ParoleDuDeluge {
 public:
  void ajouter(std::string ligne) {
    VerrouTenu tenu(verrou_);
    lignes_.push_back(std::move(ligne));
    changement_.reveillerTous();
  }
  // The first line that begins with one of `debuts`, once written, or nothing at `echeance`.
  std::optional<std::string> attendre(const std::vector<std::string_view>& debuts,
                                      Horloge::time_point echeance) {
    VerrouTenu tenu(verrou_);
    for (;;) {
      for (const std::string& ligne : lignes_) {
        for (const std::string_view debut : debuts) {
          if (ligne.starts_with(debut)) return ligne;
        }
      }
      if (Horloge::now() >= echeance) return std::nullopt;
      changement_.attendreJusqua(verrou_, echeance);
    }
  }

 private:
  Verrou verrou_;
  Condition changement_;
  std::vector<std::string> lignes_ GUARDED_BY(verrou_);
};

// <dossier>/Mirune.app: the built application's bundle with the flooding program as its
// executable, signed as the build signs the application. The reason on failure.
std::optional<std::string> bundleDuDeluge(const std::string& construite,
                                          const std::string& bundle) {
  if (const auto raison = copierLeBundle(construite, bundle)) return raison;
  const std::string executable = bundle + "/Contents/MacOS/Mirune";
  std::error_code erreur;
  std::filesystem::copy_file(MIRUNE_DELUGE, executable,
                             std::filesystem::copy_options::overwrite_existing, erreur);
  if (erreur) return "copie de " + std::string(MIRUNE_DELUGE) + " : " + erreur.message();
  const auto application = Bundle::ouvrir(bundle);
  const std::string identifiant = application ? application->identifiant().value_or("") : "";
  std::string raison;
  if (!signerBundle(bundle, {identifiant, "Mirune", nullptr}, raison)) return raison;
  return std::nullopt;
}

TEST_F(BoutEnBout, UnPairSigneQuiInondeLExtensionNeLaTuePas) {
  if (!miseAuPoint_) {
    GTEST_SKIP() << "the bundles are signed with a certificate: this build cannot sign a "
                    "flooding peer as its application (the flood test runs on the debug variant)";
  }
  ASSERT_TRUE(jusquAuxPastilles() && scenario_->quitterLApplication()) << recit_.texte();
  const std::string bundle = dossier_.sous("deluge/Mirune.app");
  std::filesystem::create_directories(dossier_.sous("deluge"));
  const auto raison = bundleDuDeluge(construite_, bundle);
  ASSERT_FALSE(raison) << *raison;

  const pid_t extension = scenario_->pidDeLExtension();
  const auto picAvant = memoire(extension, "VmHWM");
  ASSERT_TRUE(picAvant);
  const std::size_t avantLeDeluge = scenario_->repere();
  ParoleDuDeluge parole;
  LancementDEnfant lancement;
  lancement.arguments = {bundle + "/Contents/MacOS/Mirune", reservation_->chemin() + "/finder.sock",
                         scenario_->dossierDeDemonstration(), std::to_string(lignesParSeconde),
                         std::to_string(secondes)};
  lancement.surSortie = [&parole](std::string ligne) { parole.ajouter(std::move(ligne)); };
  lancement.surErreur = [this](std::string ligne) { recit_.diagnostic("mirune-deluge", ligne); };
  auto lance = Enfant::lancer(std::move(lancement));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Enfant>>(lance))
      << std::get<std::string>(lance);
  const auto deluge = std::move(std::get<std::unique_ptr<Enfant>>(lance));

  // The extension's next attempt finds the flooding peer, checks it and accepts it.
  const auto delai = std::chrono::seconds(30);
  ASSERT_TRUE(parole.attendre({"ecoute"}, Horloge::now() + delai)) << recit_.texte();
  ASSERT_TRUE(scenario_->attendreLaPhrase(EtatDuLien::relie().phrase(), avantLeDeluge))
      << recit_.texte();
  ASSERT_TRUE(parole.attendre({"debut", "coupe"}, Horloge::now() + delai) == "debut");
  const auto calculAvant = tempsDeCalcul(extension);
  const auto debut = Horloge::now();
  ASSERT_TRUE(calculAvant);

  const auto echeance = debut + std::chrono::seconds(secondes) + delai;
  ASSERT_TRUE(parole.attendre({"moitie", "coupe"}, echeance).value_or("").starts_with("moitie"));
  const auto picALaMoitie = memoire(extension, "VmHWM");
  const auto fin = parole.attendre({"fin", "coupe"}, echeance);
  const auto duree = Horloge::now() - debut;
  const auto calculApres = tempsDeCalcul(extension);
  const auto picApres = memoire(extension, "VmHWM");
  ASSERT_TRUE(fin) << "the flood did not end in time" << recit_.texte();
  EXPECT_TRUE(fin->starts_with("fin ")) << "the extension cut the flooding peer off: " << *fin;
  EXPECT_TRUE(scenario_->extensionEnVie()) << recit_.texte();
  ASSERT_TRUE(picALaMoitie && picApres && calculApres);

  // "fin <lines> <milliseconds>": the pace the flooding peer kept.
  long lignes = 0, millisecondes = 0;
  std::istringstream(fin->substr(3)) >> lignes >> millisecondes;
  const double parSeconde =
      millisecondes > 0 ? static_cast<double>(lignes) * 1000.0 / static_cast<double>(millisecondes)
                        : 0.0;
  const double coeurs = std::chrono::duration<double>(*calculApres - *calculAvant).count() /
                        std::chrono::duration<double>(duree).count();
  const long croissance = *picApres - *picAvant;
  const long secondeMoitie = *picApres - *picALaMoitie;
  const std::string figures = "déluge : " + *fin + ", " + std::to_string(parSeconde) +
                              " lignes/s, " + std::to_string(coeurs) + " cœur, pic +" +
                              std::to_string(croissance) + " Kio (+" +
                              std::to_string(secondeMoitie) + " Kio en seconde moitié)";
  recit_.constat(figures);
  std::cout << figures << "\n";
  if (!sousSanitiseur) {
    EXPECT_GE(parSeconde, 0.95 * lignesParSeconde) << "the extension fell behind the flood";
  }
  EXPECT_LE(coeurs, coeursMax);
  if (!sousAsan) {
    EXPECT_LE(secondeMoitie, croissanceEtablieMax) << "the extension keeps what it is pushed";
  }
  if (!sousSanitiseur) {
    EXPECT_LE(croissance, croissanceMax);
  }
  RecordProperty("lignes_par_seconde", std::to_string(parSeconde));
  RecordProperty("coeurs", std::to_string(coeurs));
  RecordProperty("croissance_kio", std::to_string(croissance));

  // The flooding peer gone, the link is cut; the application comes back, and so do the
  // link, at its cadence, and every badge.
  ASSERT_TRUE(deluge->attendreLaFin(Horloge::now() + delai));
  const auto statut = deluge->statut();
  EXPECT_TRUE(statut && sortieNormale(*statut)) << recit_.texte();
  EXPECT_TRUE(scenario_->attendreLaPhrase(EtatDuLien::coupe().phrase(), avantLeDeluge))
      << recit_.texte();
  // A link cut is tried again after 5 s; only a refused peer waits 30 s.
  const auto avantLeRetour = Horloge::now();
  EXPECT_TRUE(scenario_->revenirALApplication()) << recit_.texte();
  EXPECT_LT(Horloge::now() - avantLeRetour, std::chrono::seconds(20))
      << "the link did not come back at its cadence" << recit_.texte();
  EXPECT_EQ(scenario_->pidDeLExtension(), extension);
  EXPECT_TRUE(scenario_->extensionEnVie());
}

}  // namespace
}  // namespace mirune::demo
