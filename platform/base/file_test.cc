#include "platform/base/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/fil.h"
#include "platform/base/verrou.h"
#include "testsupport/horloge_factice.h"

namespace mirune {
namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

// Generous: only a broken queue makes a test wait this long.
constexpr auto limite = 20s;

// Counts signals; a test waits until the expected number has arrived. It wakes the waiter
// with its lock held, so that the waiter may destroy it as soon as its wait is over.
class Evenement {
 public:
  explicit Evenement(int attendus = 1) : attendus_(attendus) {}
  void signaler() {
    VerrouTenu tenu(verrou_);
    ++recus_;
    condition_.reveillerTous();
  }
  bool attendre() {
    const auto fin = Horloge::now() + limite;
    VerrouTenu tenu(verrou_);
    while (recus_ < attendus_) {
      if (Horloge::now() >= fin) return false;
      condition_.attendreJusqua(verrou_, fin);
    }
    return true;
  }
  int recus() {
    VerrouTenu tenu(verrou_);
    return recus_;
  }

 private:
  const int attendus_;
  Verrou verrou_;
  Condition condition_;
  int recus_ GUARDED_BY(verrou_) = 0;
};

// A capture that signals when the task holding it is destroyed.
class Temoin {
 public:
  explicit Temoin(Evenement& detruit) : detruit_(&detruit) {}
  Temoin(Temoin&& autre) noexcept : detruit_(std::exchange(autre.detruit_, nullptr)) {}
  Temoin& operator=(Temoin&&) = delete;
  ~Temoin() {
    if (detruit_ != nullptr) detruit_->signaler();
  }

 private:
  Evenement* detruit_;
};

TEST(FileTest, AsyncEnOrdreDArrivee) {
  File file("cloud.mirune.test.fifo");
  constexpr int nombre = 2000;
  std::vector<int> ordre;  // touched by the queue's tasks only, then read after the last
  Evenement fini;
  for (int i = 0; i < nombre; ++i) {
    file.async([&ordre, &fini, i] {
      ordre.push_back(i);
      if (i == nombre - 1) fini.signaler();
    });
  }
  ASSERT_TRUE(fini.attendre());
  ASSERT_EQ(ordre.size(), static_cast<std::size_t>(nombre));
  for (int i = 0; i < nombre; ++i) ASSERT_EQ(ordre[static_cast<std::size_t>(i)], i);
}

TEST(FileTest, JamaisDeuxTachesALaFois) {
  File file("cloud.mirune.test.serie");
  constexpr int fils = 4;
  constexpr int parFil = 300;
  std::atomic<int> enCours{0};
  std::atomic<bool> chevauchement{false};
  std::atomic<bool> autreFil{false};
  std::thread::id filDeLaFile;  // written and read by the tasks only: TSan sees any overlap
  long somme = 0;               // likewise
  Evenement fini(fils * parFil);
  auto tache = [&](int valeur) {
    return [&, valeur] {
      if (enCours.fetch_add(1) != 0) chevauchement = true;
      if (filDeLaFile == std::thread::id()) filDeLaFile = std::this_thread::get_id();
      if (filDeLaFile != std::this_thread::get_id()) autreFil = true;
      somme += valeur;
      std::this_thread::yield();  // widens the window in which a second task could start
      enCours.fetch_sub(1);
      fini.signaler();
    };
  };
  std::vector<std::thread> posteurs;
  for (int f = 0; f < fils; ++f) {
    posteurs.emplace_back([&, f] {
      for (int i = 0; i < parFil; ++i) {
        if (i % 3 == 0) {
          file.asyncApres(std::chrono::microseconds((i * 37 + f) % 2000), tache(1));
        } else {
          file.async(tache(1));
        }
      }
    });
  }
  for (auto& posteur : posteurs) posteur.join();
  ASSERT_TRUE(fini.attendre());
  Evenement lu;
  long sommeLue = 0;
  std::thread::id filLu;
  file.async([&] {
    sommeLue = somme;
    filLu = filDeLaFile;
    lu.signaler();
  });
  ASSERT_TRUE(lu.attendre());
  EXPECT_FALSE(chevauchement);
  EXPECT_FALSE(autreFil);
  EXPECT_EQ(sommeLue, fils * parFil);
  EXPECT_NE(filLu, std::this_thread::get_id());
}

TEST(FileTest, DiffereesEnOrdreDEcheancePuisDArrivee) {
  File file("cloud.mirune.test.echeances");
  Evenement commencee, toutPoste, fini;
  Horloge::time_point derniereEcheance{};
  // Holds the queue until every task below is posted and due, so that the order in which
  // they run depends on their deadlines alone, not on when the queue looked at them.
  file.async([&] {
    commencee.signaler();
    toutPoste.attendre();
    std::this_thread::sleep_until(derniereEcheance);
  });
  ASSERT_TRUE(commencee.attendre());

  std::vector<std::string> ordre;  // touched by the tasks only
  auto noter = [&ordre](std::string nom) { return [&ordre, nom] { ordre.push_back(nom); }; };
  const auto debut = Horloge::now();
  // Deadlines 60 ms apart: far more than posting all of these takes, even on a busy machine.
  file.asyncApres(180ms, noter("180"));
  file.asyncApres(60ms, noter("60a"));
  file.asyncApres(120ms, noter("120"));
  file.asyncApres(60ms, noter("60b"));  // same delay, posted later: runs later
  file.asyncApres(-5ms, noter("negatif"));
  file.async(noter("maintenant"));  // due at once: before every delay still to come
  file.asyncApres(60ms, noter("60c"));
  derniereEcheance = Horloge::now() + 180ms;
  file.asyncApres(180ms, [&] {
    ordre.push_back("fin");
    fini.signaler();
  });
  toutPoste.signaler();
  ASSERT_TRUE(fini.attendre());
  EXPECT_GE(Horloge::now() - debut, 180ms);
  EXPECT_THAT(ordre, testing::ElementsAre("negatif", "maintenant", "60a", "60b", "60c", "120",
                                          "180", "fin"));
}

TEST(FileTest, UneTacheDiffereeNePassePasAvantSonEcheance) {
  File file("cloud.mirune.test.delais");
  const std::array<File::Duree, 5> delais{0ms, 1ms, 15ms, 40ms, 120ms};
  std::array<File::Duree, delais.size()> attentes{};  // written by the tasks, read after
  Evenement fini(static_cast<int>(delais.size()));
  for (std::size_t i = 0; i < delais.size(); ++i) {
    const auto avant = Horloge::now();
    file.asyncApres(delais[i], [&, i, avant] {
      attentes[i] = Horloge::now() - avant;
      fini.signaler();
    });
  }
  ASSERT_TRUE(fini.attendre());
  for (std::size_t i = 0; i < delais.size(); ++i) {
    EXPECT_GE(attentes[i], delais[i]) << "task " << i;
  }
}

TEST(FileTest, UneEcheanceLointaineNeRetientNiLesAutresNiLaDestruction) {
  Evenement lointaineDetruite, suivante;
  bool lointaineLancee = false;
  {
    File file("cloud.mirune.test.lointaine");
    file.asyncApres(File::Duree::max(),
                    [&lointaineLancee, t = Temoin(lointaineDetruite)] { lointaineLancee = true; });
    file.asyncApres(24h, [&lointaineLancee] { lointaineLancee = true; });
    file.async([&] { suivante.signaler(); });
    ASSERT_TRUE(suivante.attendre());
  }
  EXPECT_EQ(lointaineDetruite.recus(), 1);
  EXPECT_FALSE(lointaineLancee);
}

TEST(FileTest, EstCouranteSurSonFilSeulementEtNommeSonFil) {
  File file("cloud.mirune.test.courante");
  File autre("cloud.mirune.test.autre");
  EXPECT_EQ(file.etiquette(), "cloud.mirune.test.courante");
  EXPECT_FALSE(file.estCourante());

  Evenement fini;
  bool surLaFile = false, surLAutre = true, autreSurLAutre = false;
  std::string etiquette;
  std::array<char, 16> nomNoyau{};
  file.async([&] {
    surLaFile = file.estCourante();
    surLAutre = autre.estCourante();
    etiquette = std::string(etiquetteDuFilCourant());
    pthread_getname_np(pthread_self(), nomNoyau.data(), nomNoyau.size());
    autre.async([&] {
      autreSurLAutre = autre.estCourante() && !file.estCourante();
      fini.signaler();
    });
  });
  ASSERT_TRUE(fini.attendre());
  EXPECT_TRUE(surLaFile);
  EXPECT_FALSE(surLAutre);
  EXPECT_TRUE(autreSurLAutre);
  EXPECT_EQ(etiquette, "cloud.mirune.test.courante");
  EXPECT_STREQ(nomNoyau.data(), "test.courante");
}

TEST(FileTest, DetruiteParUneDeSesTaches) {
  auto file = std::make_unique<File>("cloud.mirune.test.suicide");
  Evenement ouvrir, capturesDetruites(2);
  bool suiteApresDestruction = false, abandonneeLancee = false;
  // The gate keeps both tasks below from starting before they are both posted.
  file->async([&ouvrir] { ouvrir.attendre(); });
  file->async([&file, &suiteApresDestruction, t = Temoin(capturesDetruites)] {
    file.reset();
    suiteApresDestruction = true;
  });
  file->async([&abandonneeLancee, t = Temoin(capturesDetruites)] { abandonneeLancee = true; });
  ouvrir.signaler();
  // The running task's captures go last, on the queue's thread, after the queue is gone.
  ASSERT_TRUE(capturesDetruites.attendre());
  EXPECT_EQ(file, nullptr);
  EXPECT_TRUE(suiteApresDestruction);
  EXPECT_FALSE(abandonneeLancee);
}

// Owns a queue; released by the capture of one of that queue's tasks.
struct Proprietaire {
  File file{"cloud.mirune.test.proprietaire"};
};

// A capture holding the last reference to the queue's owner: destroying it destroys the
// queue on the queue's own thread, outside any task.
class DerniereReference {
 public:
  DerniereReference(std::shared_ptr<Proprietaire> p, Evenement& fait)
      : proprietaire_(std::move(p)), fait_(&fait) {}
  DerniereReference(DerniereReference&& autre) noexcept
      : proprietaire_(std::move(autre.proprietaire_)), fait_(std::exchange(autre.fait_, nullptr)) {}
  DerniereReference& operator=(DerniereReference&&) = delete;
  ~DerniereReference() {
    if (fait_ == nullptr) return;
    EXPECT_TRUE(proprietaire_->file.estCourante());
    proprietaire_.reset();
    fait_->signaler();
  }

 private:
  std::shared_ptr<Proprietaire> proprietaire_;
  Evenement* fait_;
};

TEST(FileTest, DetruiteParLaCaptureDUneDeSesTaches) {
  auto proprietaire = std::make_shared<Proprietaire>();
  Evenement referenceLachee, detruite;
  proprietaire->file.async([&referenceLachee, r = DerniereReference(proprietaire, detruite)] {
    referenceLachee.attendre();
  });
  proprietaire.reset();  // the task's capture now holds the only reference
  referenceLachee.signaler();
  ASSERT_TRUE(detruite.attendre());
}

// A capture whose destructor posts a new task to the queue it belongs to.
class RepostAMaMort {
 public:
  RepostAMaMort(File& file, Evenement& detruite, bool& lancee)
      : file_(&file), detruite_(&detruite), lancee_(&lancee) {}
  RepostAMaMort(RepostAMaMort&& autre) noexcept
      : file_(std::exchange(autre.file_, nullptr)),
        detruite_(autre.detruite_),
        lancee_(autre.lancee_) {}
  RepostAMaMort& operator=(RepostAMaMort&&) = delete;
  ~RepostAMaMort() {
    if (file_ == nullptr) return;
    file_->async([l = lancee_, t = Temoin(*detruite_)] { *l = true; });
  }

 private:
  File* file_;
  Evenement* detruite_;
  bool* lancee_;
};

TEST(FileTest, UneCaptureQuiPosteEnMourantPendantLaDestruction) {
  auto file = std::make_unique<File>("cloud.mirune.test.repost");
  Evenement commencee, ouvrir, repostDetruite;
  std::atomic<bool> abandonneeLancee{false};
  bool repostLancee = false;
  file->async([&] {
    commencee.signaler();
    ouvrir.attendre();
  });
  ASSERT_TRUE(commencee.attendre());
  file->async([&abandonneeLancee, r = RepostAMaMort(*file, repostDetruite, repostLancee)] {
    abandonneeLancee = true;
  });
  std::thread destructeur([&file] { file.reset(); });
  // Dropping the pending task runs its capture's destructor, which posts again: that post
  // must neither deadlock nor run, and its own capture must be destroyed.
  ASSERT_TRUE(repostDetruite.attendre());
  ouvrir.signaler();
  destructeur.join();
  EXPECT_FALSE(abandonneeLancee);
  EXPECT_FALSE(repostLancee);
}

TEST(FileTest, DetruiteDUnAutreFilAbandonneLesTachesEnAttente) {
  auto file = std::make_unique<File>("cloud.mirune.test.abandon");
  Evenement commencee, ouvrir, abandonneesDetruites(4);
  std::atomic<bool> courantTerminee{false}, destructionRevenue{false};
  std::atomic<int> lancees{0};
  file->async([&] {
    commencee.signaler();
    ouvrir.attendre();
    courantTerminee = true;
  });
  ASSERT_TRUE(commencee.attendre());
  file->async([&lancees, t = Temoin(abandonneesDetruites)] { ++lancees; });
  file->async([&lancees, t = Temoin(abandonneesDetruites)] { ++lancees; });
  file->asyncApres(0ms, [&lancees, t = Temoin(abandonneesDetruites)] { ++lancees; });
  file->asyncApres(1h, [&lancees, t = Temoin(abandonneesDetruites)] { ++lancees; });

  std::thread destructeur([&] {
    file.reset();
    destructionRevenue = true;
  });
  // The pending tasks are dropped at once; the destructor then waits for the running one.
  ASSERT_TRUE(abandonneesDetruites.attendre());
  EXPECT_FALSE(destructionRevenue);
  EXPECT_FALSE(courantTerminee);
  ouvrir.signaler();
  destructeur.join();
  EXPECT_TRUE(courantTerminee);
  EXPECT_EQ(lancees, 0);
}

// On a clock moved by hand, a delayed task runs when the clock passes its deadline, not
// before, however much real time goes by; once avancer() returns, every task that came due
// has run, those that they posted for the same moment included.
TEST(FileTest, SurUneHorlogeFacticeLesEcheancesSuiventLHorloge) {
  const auto horloge = std::make_shared<test::HorlogeFactice>();
  File file("cloud.mirune.test.factice", horloge);
  std::vector<std::string> lancees;  // touched by the tasks, read between two avancer()
  const auto noter = [&lancees](std::string nom) {
    return [&lancees, nom] { lancees.push_back(nom); };
  };
  file.asyncApres(10ms, noter("10"));
  file.asyncApres(20ms, [&] {
    lancees.push_back("20");
    file.async(noter("suite de 20"));
    file.asyncApres(1ms, noter("21"));
  });
  file.asyncApres(24h, noter("24h"));
  file.async(noter("maintenant"));

  struct Pas {
    File::Duree avance;
    std::vector<std::string> attendues;
  };
  const std::vector<Pas> pas = {
      {0ms, {"maintenant"}},
      {9ms, {"maintenant"}},
      {1ms, {"maintenant", "10"}},
      {10ms, {"maintenant", "10", "20", "suite de 20"}},
      {1ms, {"maintenant", "10", "20", "suite de 20", "21"}},
      {23h, {"maintenant", "10", "20", "suite de 20", "21"}},
      {1h, {"maintenant", "10", "20", "suite de 20", "21", "24h"}},
  };
  for (std::size_t i = 0; i < pas.size(); ++i) {
    ASSERT_TRUE(horloge->avancer(pas[i].avance)) << "step " << i;
    EXPECT_EQ(lancees, pas[i].attendues) << "step " << i;
  }
}

// A task that comes due on one queue and posts to another queue on the same clock is
// waited for with its post: once avancer() returns, the second queue has run what it was
// given, and a delay it planned from there is counted from the time the clock was moved to.
// (Repeated: the second queue's thread must be caught before it wakes up.)
TEST(FileTest, SurUneHorlogeFacticeCeQuUneFileConfieAUneAutreEstAttendu) {
  const auto horloge = std::make_shared<test::HorlogeFactice>();
  struct {
    Verrou verrou;
    int confiees GUARDED_BY(verrou) = 0;   // the tasks the second queue received
    int differees GUARDED_BY(verrou) = 0;  // the delayed tasks they planned, run
  } compte;
  File premiere("cloud.mirune.test.premiere", horloge);
  File seconde("cloud.mirune.test.seconde", horloge);
  for (int tour = 1; tour <= 200; ++tour) {
    premiere.asyncApres(10ms, [&] {
      seconde.async([&] {
        {
          VerrouTenu tenu(compte.verrou);
          ++compte.confiees;
        }
        seconde.asyncApres(5ms, [&] {
          VerrouTenu tenu(compte.verrou);
          ++compte.differees;
        });
      });
    });
    ASSERT_TRUE(horloge->avancer(10ms)) << "round " << tour;
    {
      VerrouTenu tenu(compte.verrou);
      ASSERT_EQ(compte.confiees, tour) << "round " << tour;
    }
    ASSERT_TRUE(horloge->avancer(5ms)) << "round " << tour;
    VerrouTenu tenu(compte.verrou);
    ASSERT_EQ(compte.differees, tour) << "round " << tour;
  }
}

// A clock moved by hand does not wait for a queue that is gone, nor for one that was
// destroyed with tasks still due later.
TEST(FileTest, LHorlogeFacticeNAttendPasUneFileDetruite) {
  const auto horloge = std::make_shared<test::HorlogeFactice>();
  Evenement lancee;
  {
    File file("cloud.mirune.test.detruite", horloge);
    file.asyncApres(1h, [&] { lancee.signaler(); });
    ASSERT_TRUE(horloge->calmer());
  }
  EXPECT_TRUE(horloge->avancer(2h, 1s));
  EXPECT_EQ(lancee.recus(), 0);
}

TEST(FilTest, NomCourtPourLeNoyau) {
  struct Cas {
    std::string etiquette;
    std::string attendu;
  };
  const std::vector<Cas> cas{
      {"cloud.mirune.finder.lecture", "finder.lecture"},
      {"cloud.mirune.finder.lien", "finder.lien"},
      {"cloud.mirune.finder.pastilles", "pastilles"},
      {"cloud.mirune.journal", "mirune.journal"},
      {"court", "court"},
      {"", ""},
      {"abcdefghijklmno", "abcdefghijklmno"},
      {"abcdefghijklmnop", "bcdefghijklmnop"},
      {"x.abcdefghijklmnopq", "cdefghijklmnopq"},
      {"abcdefghijklmnopqrstu.", "hijklmnopqrstu."},
      {"éééééééééé", "ééééééé"},  // 20 bytes: the cut would fall inside a letter
      {std::string("avant\0apres", 11), "avant"},
  };
  for (const auto& c : cas) {
    const std::string court = nomCourtDuFil(c.etiquette);
    EXPECT_EQ(court, c.attendu) << c.etiquette;
    EXPECT_LE(court.size(), 15U) << c.etiquette;
  }
}

}  // namespace
}  // namespace mirune
