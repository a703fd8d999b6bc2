#pragma once
// Status-bar items with menus. Linux has no status bar this program can rely
// on, so the one backend keeps the items in memory; tests drive its menu
// clicks and can make it fail.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// An icon's pixels: RGBA, 8 bits a channel, rows top to bottom.
struct TrayIconImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;
  bool is_template = false;  // tinted by the status bar
};

struct TrayItem {
  std::string id;
  std::string tooltip;
  std::string title;
  std::vector<TrayMenuItem> menu;
  TrayIconImage icon;
  bool visible = true;
};

using TrayMenuHandler =
    std::function<void(const std::string& item_id, const std::string& menu_item_id)>;

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Creates or replaces the item with that id.
  virtual kelvo::Expected<void, kelvo::AppError> create(TrayItem item) = 0;
  virtual kelvo::Expected<void, kelvo::AppError> set_title(const std::string& item_id,
                                                           std::string title) = 0;
  virtual bool remove(const std::string& item_id) = 0;
  virtual bool contains(const std::string& item_id) const = 0;
  // A hidden item stays registered under its id.
  virtual kelvo::Expected<void, kelvo::AppError> set_visible(const std::string& item_id,
                                                             bool visible) = 0;
  // The handler called on the caller's thread when a menu item is chosen.
  virtual void set_menu_handler(TrayMenuHandler handler) = 0;
};

class FakeTrayBackend final : public TrayBackend, public FakeFailure {
 public:
  kelvo::Expected<void, kelvo::AppError> create(TrayItem item) override;
  kelvo::Expected<void, kelvo::AppError> set_title(const std::string& item_id,
                                                   std::string title) override;
  bool remove(const std::string& item_id) override;
  bool contains(const std::string& item_id) const override;
  kelvo::Expected<void, kelvo::AppError> set_visible(const std::string& item_id,
                                                     bool visible) override;
  void set_menu_handler(TrayMenuHandler handler) override;

  std::optional<TrayItem> item(const std::string& item_id) const;
  // Answers false when there is no such item or menu entry.
  bool click_menu_for_testing(const std::string& item_id, const std::string& menu_item_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TrayItem> items_;
  TrayMenuHandler handler_;
};

}  // namespace kelvo::platform
