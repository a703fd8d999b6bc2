#pragma once
// Status-bar items with menus: on the session bus as StatusNotifierItems
// (tray_status_notifier.h), or kept in memory by the backend below when there
// is no bus; tests drive its menu clicks and can make it fail.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

enum class TrayMenuEntryKind { Plain, Check, Submenu, Separator };

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  TrayMenuEntryKind kind = TrayMenuEntryKind::Plain;
  bool checked = false;                  // check entries
  std::vector<TrayMenuItem> children{};  // submenu entries
};
using TrayMenu = std::vector<TrayMenuItem>;

// An icon's pixels: RGBA, 8 bits a channel, rows top to bottom.
struct TrayIconImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;
  bool is_template = false;  // tinted by the status bar
};

// The largest icon side decoded; larger images are refused before any pixel
// memory is allocated.
inline constexpr unsigned kMaxTrayIconSide = 4096;

// Decodes PNG bytes into 8-bit RGBA; the error is a short description.
kelvo::Expected<TrayIconImage, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes);

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

// Per icon: the activated entry's id; the icon's id and what happened to it.
using TrayMenuActivationHandler = std::function<void(const std::string& entry_id)>;
using TrayIconEventHandler =
    std::function<void(const std::string& icon_id, const TrayIconEvent& event)>;

struct TrayItem {
  std::string id;
  std::string tooltip;             // empty: none
  std::string title;               // empty: none
  std::vector<TrayMenuItem> menu;  // empty: no menu
  TrayIconImage icon{};            // no pixels: no image
  bool visible = true;
  TrayMenuActivationHandler on_menu_activation{};
  TrayIconEventHandler on_icon_event{};
};

// Called for entries of icons without their own activation handler.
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

  virtual std::optional<TrayItem> find(const std::string& item_id) const = 0;
  // Changes of an existing icon; nullopt removes the image, menu or tooltip.
  virtual kelvo::Expected<void, std::string> set_image(const std::string& item_id,
                                                       std::optional<TrayIconImage> image) = 0;
  virtual kelvo::Expected<void, std::string> set_menu(const std::string& item_id,
                                                      std::optional<TrayMenu> menu) = 0;
  virtual kelvo::Expected<void, std::string> set_tooltip(const std::string& item_id,
                                                         std::optional<std::string> tooltip) = 0;
  // Menu construction: one entry of any kind, then a menu of built entries.
  virtual kelvo::Expected<TrayMenuItem, std::string> build_entry(TrayMenuItem entry) = 0;
  virtual kelvo::Expected<TrayMenu, std::string> build_menu(std::vector<TrayMenuItem> entries) = 0;
  // An image file's bytes, decoded by content.
  virtual kelvo::Expected<TrayIconImage, std::string> decode_image(
      std::span<const std::uint8_t> bytes) = 0;
};

// The operations of the fake a test can make fail one by one.
enum class FakeTrayOperation {
  SetImage,
  SetMenu,
  SetTitle,
  SetTooltip,
  BuildPlain,
  BuildCheck,
  BuildSubmenu,
  BuildSeparator,
  BuildMenu,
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
  std::optional<TrayItem> find(const std::string& item_id) const override;
  kelvo::Expected<void, std::string> set_image(const std::string& item_id,
                                               std::optional<TrayIconImage> image) override;
  kelvo::Expected<void, std::string> set_menu(const std::string& item_id,
                                              std::optional<TrayMenu> menu) override;
  kelvo::Expected<void, std::string> set_tooltip(const std::string& item_id,
                                                 std::optional<std::string> tooltip) override;
  kelvo::Expected<TrayMenuItem, std::string> build_entry(TrayMenuItem entry) override;
  kelvo::Expected<TrayMenu, std::string> build_menu(std::vector<TrayMenuItem> entries) override;
  kelvo::Expected<TrayIconImage, std::string> decode_image(
      std::span<const std::uint8_t> bytes) override;

  std::optional<TrayItem> item(const std::string& item_id) const;
  // Answers false when there is no such item or enabled menu entry, at any
  // depth. A check entry's mark flips before the handler runs.
  bool click_menu_for_testing(const std::string& item_id, const std::string& menu_item_id);
  // Reports the event to the icon's handler; answers whether the platform
  // opens a menu (a left click on an icon that has one), false without icon.
  bool click_icon_for_testing(const std::string& item_id, TrayIconEvent event = {});
  // Every later call of `operation` fails with `error`; nullopt heals it.
  void fail_operation(FakeTrayOperation operation, std::optional<std::string> error);

  std::size_t menus_built() const;
  std::size_t images_decoded() const;

 private:
  std::optional<std::string> operation_failure(FakeTrayOperation operation) const;

  mutable std::mutex mutex_;
  std::map<std::string, TrayItem> items_;
  TrayMenuHandler handler_;
  std::map<FakeTrayOperation, std::string> operation_failures_;
  std::size_t menus_built_ = 0;
  std::size_t images_decoded_ = 0;
};

}  // namespace kelvo::platform
