/*
 * Builds menu items and delivers a chosen item's action. The target's shared_ptr is held during
 * executer, so releasing the target mid-call cannot free it.
 */
#include "platform/hote/menu.h"

namespace mirune {

NSMenuItem::NSMenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title_(std::move(title)),
      action_(std::move(action)),
      keyEquivalent_(std::move(keyEquivalent)) {}

void envoyerLAction(const NSMenuItem& item) {
  if (item.action().empty()) return;
  if (const std::shared_ptr<Cible> cible = item.target()) cible->executer(item.action(), item);
}

}  // namespace mirune
