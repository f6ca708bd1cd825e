// Dolphin's file item action plugin: the extension's menu items ("Copier le lien de
// partage", "Envoyer avec Mirune…") in the context menu of the selected items. KIO makes one
// for each menu, from kf5/kfileitemaction of the plugin path.
#include <KAbstractFileItemActionPlugin>
#include <KFileItemListProperties>
#include <KPluginFactory>

#include "hosts/dolphin/module/hote_dolphin.h"

namespace mirune::hote::dolphin {

class GreffonDuMenu final : public KAbstractFileItemActionPlugin {
  Q_OBJECT

 public:
  GreffonDuMenu(QObject* parent, const QVariantList& /*arguments*/)
      : KAbstractFileItemActionPlugin(parent) {}
  QList<QAction*> actions(const KFileItemListProperties& selection,
                          QWidget* /*parentWidget*/) override {
    // KIO wants the plugin as the actions' parent.
    return articlesDeMenu(selection, this);
  }
};

K_PLUGIN_CLASS_WITH_JSON(GreffonDuMenu, "greffon_menu.json")

}  // namespace mirune::hote::dolphin

#include "greffon_menu.moc"
