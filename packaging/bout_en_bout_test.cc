// End to end, with the three real processes run from a copy of this build's bundles
// (packaging/bout_en_bout_test.h): the whole demo scenario (badges, a push, the application
// quitting and the link cut, the menu, a gesture that opens the application, badges back);
// then each of the three processes killed mid-way.
#include "packaging/bout_en_bout_test.h"

#include <signal.h>
#include <sys/wait.h>

namespace mirune::demo {
namespace {

TEST_F(BoutEnBout, LaDemonstrationEntiere) { EXPECT_TRUE(scenario_->jouer()) << recit_.texte(); }

TEST_F(BoutEnBout, LeFinderTueLExtensionFinitSeule) {
  ASSERT_TRUE(jusquAuxPastilles()) << recit_.texte();
  ASSERT_TRUE(scenario_->tuerLeFinder()) << recit_.texte();
  // Its host gone, the extension sees its channel close and exits, cleanly; orphaned, it
  // came to this process, which reaps it.
  std::optional<int> statut;
  EXPECT_TRUE(scenario_->attendreLaFinDeLExtension(statut)) << recit_.texte();
  ASSERT_TRUE(statut) << recit_.texte();
  EXPECT_TRUE(WIFEXITED(*statut) && WEXITSTATUS(*statut) == 0) << *statut;
}

TEST_F(BoutEnBout, LExtensionTueeLeFinderLeDitEtSArrete) {
  ASSERT_TRUE(jusquAuxPastilles()) << recit_.texte();
  ASSERT_EQ(::kill(scenario_->pidDeLExtension(), SIGKILL), 0);
  EXPECT_TRUE(scenario_->attendreLaFinInattendueDeLExtension(SIGKILL)) << recit_.texte();
}

TEST_F(BoutEnBout, LApplicationTueeLeLienSeCoupeEtLesPastillesSEffacent) {
  ASSERT_TRUE(jusquAuxPastilles()) << recit_.texte();
  ASSERT_EQ(::kill(scenario_->pidDeLApplication(), SIGKILL), 0);
  EXPECT_TRUE(scenario_->attendreLaCoupure()) << recit_.texte();
  // Its socket file stays behind, with nobody listening: the run removes it.
}

}  // namespace
}  // namespace mirune::demo
