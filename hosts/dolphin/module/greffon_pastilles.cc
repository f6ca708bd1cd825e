// Dolphin's overlay icon plugin: the badges, as emblems drawn over the items' icons. Dolphin
// loads it from kf5/overlayicon of its plugin path, asks it for the overlays of each item it
// shows, and asks again for an item when the plugin says its overlays changed.
#include <KOverlayIconPlugin>
#include <QUrl>

#include "hosts/dolphin/module/hote_dolphin.h"

namespace mirune::hote::dolphin {

class GreffonDesPastilles final : public KOverlayIconPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "net.mirune.dolphin.KOverlayIconPlugin" FILE "greffon_pastilles.json")

 public:
  explicit GreffonDesPastilles(QObject* parent = nullptr) : KOverlayIconPlugin(parent) {
    pousserPar(this);
  }
  QStringList getOverlays(const QUrl& item) override { return emblemesDe(item); }
};

}  // namespace mirune::hote::dolphin

#include "greffon_pastilles.moc"
