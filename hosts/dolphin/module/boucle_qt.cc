#include "hosts/dolphin/module/boucle_qt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

namespace mirune::hote::dolphin {
namespace {

// Qt copies the functions it queues: the move-only task is shared by the copies, and runs
// once.
auto enFonction(Tache tache) {
  return [partagee = std::make_shared<Tache>(std::move(tache))] {
    try {
      if (*partagee) std::exchange(*partagee, Tache{})();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "MiruneFinder (dolphin) : %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "MiruneFinder (dolphin) : exception inconnue\n");
    }
  };
}

}  // namespace

void BoucleQt::poster(Tache tache) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;  // the application is gone: nothing runs any more
  QMetaObject::invokeMethod(application, enFonction(std::move(tache)), Qt::QueuedConnection);
}

void BoucleQt::posterApres(std::chrono::milliseconds delai, Tache tache) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QTimer::singleShot(static_cast<int>(delai.count()), application, enFonction(std::move(tache)));
}

}  // namespace mirune::hote::dolphin
