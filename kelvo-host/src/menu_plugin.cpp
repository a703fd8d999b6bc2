/*
 * Keeps menus by id and reports a chosen item to a single handler. A mutex guards both, and the
 * handler is called after it is released.
 */
#include "kelvo/host/menu_plugin.h"

namespace kelvo::host {
namespace {

bool has_enabled_item(const std::vector<MenuItem>& items, const std::string& id) {
  for (const auto& item : items) {
    // An item with a submenu cannot be chosen itself; its children are searched instead, and a
    // disabled parent rules out everything below it.
    if (item.id == id && item.enabled && item.submenu.empty()) return true;
    if (item.enabled && has_enabled_item(item.submenu, id)) return true;
  }
  return false;
}

}  // namespace

void MenuPlugin::set_menu(Menu menu) {
  std::lock_guard lock(mutex_);
  // Copied first, because the menu that holds it is moved from in the next statement.
  auto id = menu.id;
  menus_.insert_or_assign(std::move(id), std::move(menu));
}

bool MenuPlugin::remove_menu(const std::string& menu_id) {
  std::lock_guard lock(mutex_);
  return menus_.erase(menu_id) > 0;
}

std::optional<Menu> MenuPlugin::menu(const std::string& menu_id) const {
  std::lock_guard lock(mutex_);
  auto it = menus_.find(menu_id);
  if (it == menus_.end()) return std::nullopt;
  return it->second;
}

void MenuPlugin::set_handler(MenuHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool MenuPlugin::choose_for_testing(const std::string& menu_id, const std::string& item_id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = menus_.find(menu_id);
    if (it == menus_.end() || !has_enabled_item(it->second.items, item_id)) return false;
    // Copied so the handler can call back into this class without deadlock. A valid choice returns
    // true even with no handler set.
    handler = handler_;
  }
  if (handler) handler(menu_id, item_id);
  return true;
}

}  // namespace kelvo::host
