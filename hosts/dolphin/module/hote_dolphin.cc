#include "hosts/dolphin/module/hote_dolphin.h"

#include <KFileItem>
#include <KFileItemListProperties>
#include <KOverlayIconPlugin>
#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/commun/extension_du_bundle.h"
#include "hosts/commun/passerelle.h"
#include "hosts/commun/sans_exception.h"
#include "hosts/dolphin/module/boucle_qt.h"

namespace mirune::hote::dolphin {
namespace {

void dire(const std::string& phrase) {
  std::fprintf(stderr, "MiruneFinder (dolphin) : %s\n", phrase.c_str());
}

template <typename F, typename R>
R sansException(F&& corps, R parDefaut) {
  return hote::sansException(std::forward<F>(corps), std::move(parDefaut), dire);
}

QStringList icones(const std::optional<std::string>& identifiant) {
  if (!identifiant) return {};
  const auto embleme = emblemeDe(*identifiant);
  if (!embleme) return {};
  return {QStringLiteral("emblem-") + QString::fromStdString(*embleme)};
}

// The gateway of Dolphin's process and what only Dolphin needs beside it: the items
// followed, and the plugins through which changes are pushed.
class Hote {
 public:
  // The one of the process, made and started at the first call; nothing once Dolphin quits.
  static Hote* lui() {
    static Hote* hote = nullptr;
    static bool fini = false;
    if (hote == nullptr && !fini && QCoreApplication::instance() != nullptr) {
      hote = new Hote;
      // Dolphin quits: the extension sees its channel close and exits, and is reaped here.
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        delete hote;
        hote = nullptr;
        fini = true;
      });
    }
    return hote;
  }

  QStringList emblemes(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    const std::string chemin = cheminDe(url);
    if (chemin.empty()) return {};
    suivre(chemin);
    return icones(passerelle_->pastille(chemin));
  }

  void pousserPar(KOverlayIconPlugin* greffon) { greffons_.emplace_back(greffon); }

  QList<QAction*> articles(const KFileItemListProperties& selection, QObject* parent) {
    std::vector<std::string> chemins;
    for (const KFileItem& element : selection.items()) {
      chemins.push_back(element.localPath().toStdString());
    }
    const auto menu = passerelle_->menuDeSelection(chemins);
    QList<QAction*> actions;
    if (!menu) return actions;
    for (const auto& article : menu->articles) {
      auto* action = new QAction(QString::fromStdString(article.titre), parent);
      // Dolphin builds the menu and lets it go: the choice finds the gateway again, if it
      // still stands.
      QObject::connect(action, &QAction::triggered, [menu = *menu, choisie = article.action] {
        sansException(
            [&] {
              Hote* hote = lui();
              if (hote != nullptr && !hote->passerelle_->choisir(menu, choisie)) {
                dire("choix non transmis : " + choisie);
              }
              return 0;
            },
            0);
      });
      actions.append(action);
    }
    return actions;
  }

 private:
  Hote() {
    Passerelle::Rappels rappels;
    rappels.invalider = [this](const std::string& chemin) { pousser(chemin); };
    rappels.dire = dire;
    passerelle_ = Passerelle::creer(boucle(), lanceurDuBundle(), std::move(rappels), {});
    passerelle_->demarrer();
  }

  static std::string cheminDe(const QUrl& url) {
    // Dolphin's URLs of folders may end with a slash; the items' paths never do.
    QString chemin = url.toLocalFile();
    while (chemin.size() > 1 && chemin.endsWith(QLatin1Char('/'))) chemin.chop(1);
    return chemin.toStdString();
  }

  // Items are followed inside the watched folders only, or all of them while those are not
  // known (they are then asked again as soon as they are).
  void suivre(const std::string& chemin) {
    const EtatDesPastilles& etat = passerelle_->etat();
    if (suivis_.contains(chemin) || (!etat.dossiers().empty() && !etat.surveille(chemin))) return;
    suivis_.insert(chemin);
    passerelle_->apparu(chemin);
  }

  // The cache already holds the change: Dolphin, told, asks again and gets it.
  void pousser(const std::string& chemin) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(chemin));
    const QStringList nouvelles = icones(passerelle_->etat().pastilleDe(chemin));
    std::erase_if(greffons_, [](const QPointer<KOverlayIconPlugin>& g) { return g.isNull(); });
    for (const auto& greffon : std::vector<QPointer<KOverlayIconPlugin>>(greffons_)) {
      if (greffon) Q_EMIT greffon->overlaysChanged(url, nouvelles);
    }
  }

  // Stateless, and never destroyed: the extension's threads may still name it as they end.
  static Boucle& boucle() {
    static BoucleQt* const laBoucle = new BoucleQt;
    return *laBoucle;
  }

  std::shared_ptr<Passerelle> passerelle_;
  std::set<std::string> suivis_;
  std::vector<QPointer<KOverlayIconPlugin>> greffons_;
};

}  // namespace

QStringList emblemesDe(const QUrl& url) {
  return sansException(
      [&] {
        Hote* hote = Hote::lui();
        return hote != nullptr ? hote->emblemes(url) : QStringList{};
      },
      QStringList{});
}

void pousserPar(KOverlayIconPlugin* greffon) {
  sansException(
      [&] {
        if (Hote* hote = Hote::lui()) hote->pousserPar(greffon);
        return 0;
      },
      0);
}

QList<QAction*> articlesDeMenu(const KFileItemListProperties& selection, QObject* parent) {
  return sansException(
      [&] {
        Hote* hote = Hote::lui();
        return hote != nullptr ? hote->articles(selection, parent) : QList<QAction*>{};
      },
      QList<QAction*>{});
}

}  // namespace mirune::hote::dolphin
