#pragma once
// Native menus (the application and context menus). Kept in memory: a page
// or the core builds them, a test chooses an item.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::host {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> submenu;
};

struct Menu {
  std::string id;
  std::vector<MenuItem> items;
};

using MenuHandler = std::function<void(const std::string& menu_id, const std::string& item_id)>;

class MenuPlugin {
 public:
  // Creates or replaces the menu with that id.
  void set_menu(Menu menu);
  bool remove_menu(const std::string& menu_id);
  std::optional<Menu> menu(const std::string& menu_id) const;
  void set_handler(MenuHandler handler);

  // Chooses an enabled item (searched in submenus too); false when there is none.
  bool choose_for_testing(const std::string& menu_id, const std::string& item_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Menu> menus_;
  MenuHandler handler_;
};

}  // namespace kelvo::host
