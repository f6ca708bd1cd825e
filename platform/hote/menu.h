// Context menus as the Finder's host receives them (stand-ins for AppKit's NSMenu and
// NSMenuItem), and the host's side of choosing an item.
//
// A menu is a plain value: built by the extension on the host's thread that asked for
// it, then read by the host. An item holds its target only weakly, as AppKit does: a
// menu kept by the host never keeps the extension alive, and choosing an item whose
// target is gone does nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirune {

class NSMenuItem;

// What an item's action is sent to (the item's target). The selector is the action's
// name with its colon, e.g. "copierLeLien:"; the sender is the chosen item. Called on
// the host's thread that delivers the choice.
class Cible {
 public:
  virtual ~Cible() = default;
  virtual void executer(std::string_view selecteur, const NSMenuItem& emetteur) = 0;
};

class NSMenuItem {
 public:
  // action: the selector's name ("" for none); keyEquivalent: the shortcut ("" for none).
  NSMenuItem(std::string title, std::string action, std::string keyEquivalent);

  const std::string& title() const { return title_; }
  const std::string& action() const { return action_; }
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  // The target, held weakly; nullptr once it is gone or when none was given.
  std::shared_ptr<Cible> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<Cible> target) { target_ = std::move(target); }

 private:
  std::string title_;
  std::string action_;
  std::string keyEquivalent_;
  std::weak_ptr<Cible> target_;
};

class NSMenu {
 public:
  explicit NSMenu(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  // The items in the order they were added.
  const std::vector<NSMenuItem>& items() const { return items_; }
  void addItem(NSMenuItem item) { items_.push_back(std::move(item)); }

 private:
  std::string title_;
  std::vector<NSMenuItem> items_;
};

// The host's side of a chosen item: sends the item's action to its target, with the item
// as sender, when the target still lives and the item has an action; otherwise does
// nothing. The target is kept alive for the length of the call.
void envoyerLAction(const NSMenuItem& item);

}  // namespace mirune
