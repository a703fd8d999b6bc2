/*
 * Keeps tray items in a map in memory instead of on a desktop, so that tray code can be driven and
 * inspected without a real status bar. Items, failure settings, counters and the shared menu
 * handler sit behind one mutex. Setters first check for a configured failure, then look the item
 * up, then change it. The two click methods play the user: they read or change the item under the
 * lock, copy the handler out, and call it once the lock is released.
 */
#include <algorithm>

#include "kelvo/platform/tray_backend.h"

namespace kelvo::platform {

kelvo::Expected<void, kelvo::AppError> FakeTrayBackend::create(TrayItem item) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  // Copied before the move below, because the id inside the item is moved into the map along with
  // the rest.
  auto id = item.id;
  items_.insert_or_assign(std::move(id), std::move(item));
  return {};
}

kelvo::Expected<void, kelvo::AppError> FakeTrayBackend::set_title(const std::string& item_id,
                                                                  std::string title) {
  std::lock_guard lock(mutex_);
  // Configured failures are checked before the lookup, so they are reported even for an id that
  // does not exist. The general failure wins over the one set for this operation.
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  if (auto error = operation_failure(FakeTrayOperation::SetTitle))
    return kelvo::Unexpected(kelvo::AppError::platform(std::move(*error)));
  auto it = items_.find(item_id);
  if (it == items_.end())
    return kelvo::Unexpected(kelvo::AppError::not_found("no tray item " + item_id));
  it->second.title = std::move(title);
  return {};
}

bool FakeTrayBackend::remove(const std::string& item_id) {
  std::lock_guard lock(mutex_);
  return items_.erase(item_id) > 0;
}

bool FakeTrayBackend::contains(const std::string& item_id) const {
  std::lock_guard lock(mutex_);
  return items_.contains(item_id);
}

kelvo::Expected<void, kelvo::AppError> FakeTrayBackend::set_visible(const std::string& item_id,
                                                                    bool visible) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  auto it = items_.find(item_id);
  if (it == items_.end())
    return kelvo::Unexpected(kelvo::AppError::not_found("no tray item " + item_id));
  it->second.visible = visible;
  return {};
}

void FakeTrayBackend::set_menu_handler(TrayMenuHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::optional<TrayItem> FakeTrayBackend::item(const std::string& item_id) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(item_id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

namespace {

// The enabled entry with that id at any depth, or null.
TrayMenuItem* find_entry(std::vector<TrayMenuItem>& entries, const std::string& id) {
  // Depth first, in menu order. Separators are passed over before their id is compared. A disabled
  // match ends the search of its own list with null rather than trying later entries there.
  for (auto& entry : entries) {
    if (entry.kind == TrayMenuEntryKind::Separator) continue;
    if (entry.id == id) return entry.enabled ? &entry : nullptr;
    if (auto* inner = find_entry(entry.children, id)) return inner;
  }
  return nullptr;
}

kelvo::Expected<void, std::string> missing(const std::string& item_id) {
  return kelvo::Unexpected("no tray item " + item_id);
}

}  // namespace

bool FakeTrayBackend::click_menu_for_testing(const std::string& item_id,
                                             const std::string& menu_item_id) {
  // Filled under the lock and called after it, so a handler can call back into this backend
  // without waiting on a mutex its own thread holds.
  TrayMenuHandler handler;
  TrayMenuActivationHandler activation;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(item_id);
    if (it == items_.end()) return false;
    auto* entry = find_entry(it->second.menu, menu_item_id);
    if (!entry) return false;
    // The mark flips before the handler runs, so a handler that reads the item sees the new state.
    if (entry->kind == TrayMenuEntryKind::Check) entry->checked = !entry->checked;
    activation = it->second.on_menu_activation;
    handler = handler_;
  }
  if (activation)
    activation(menu_item_id);
  else if (handler)
    handler(item_id, menu_item_id);
  return true;
}

bool FakeTrayBackend::click_icon_for_testing(const std::string& item_id, TrayIconEvent event) {
  TrayIconEventHandler handler;
  // The handler gets each event, but the result is true only for a left click on release with a
  // non-empty menu. A right click, or the press half of a left click, gives false.
  bool opens_menu = false;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(item_id);
    if (it == items_.end()) return false;
    handler = it->second.on_icon_event;
    opens_menu = !it->second.menu.empty() && event.kind == TrayIconEventKind::Click &&
                 event.button == TrayMouseButton::Left && event.state == TrayButtonState::Up;
  }
  if (handler) handler(item_id, event);
  return opens_menu;
}

std::optional<TrayItem> FakeTrayBackend::find(const std::string& item_id) const {
  // The lock is taken inside item, so none is taken here.
  return item(item_id);
}

kelvo::Expected<void, std::string> FakeTrayBackend::set_image(const std::string& item_id,
                                                              std::optional<TrayIconImage> image) {
  std::lock_guard lock(mutex_);
  if (auto error = operation_failure(FakeTrayOperation::SetImage))
    return kelvo::Unexpected(std::move(*error));
  auto it = items_.find(item_id);
  if (it == items_.end()) return missing(item_id);
  // No image clears the icon to a default one; the item itself stays.
  it->second.icon = image ? std::move(*image) : TrayIconImage{};
  return {};
}

kelvo::Expected<void, std::string> FakeTrayBackend::set_menu(const std::string& item_id,
                                                             std::optional<TrayMenu> menu) {
  std::lock_guard lock(mutex_);
  if (auto error = operation_failure(FakeTrayOperation::SetMenu))
    return kelvo::Unexpected(std::move(*error));
  auto it = items_.find(item_id);
  if (it == items_.end()) return missing(item_id);
  it->second.menu = menu ? std::move(*menu) : TrayMenu{};
  return {};
}

kelvo::Expected<void, std::string> FakeTrayBackend::set_tooltip(
    const std::string& item_id, std::optional<std::string> tooltip) {
  std::lock_guard lock(mutex_);
  if (auto error = operation_failure(FakeTrayOperation::SetTooltip))
    return kelvo::Unexpected(std::move(*error));
  auto it = items_.find(item_id);
  if (it == items_.end()) return missing(item_id);
  it->second.tooltip = tooltip.value_or("");
  return {};
}

kelvo::Expected<TrayMenuItem, std::string> FakeTrayBackend::build_entry(TrayMenuItem entry) {
  // Indexed by the numeric value of the entry's kind, so the order here must follow the order of
  // TrayMenuEntryKind; a new kind needs a new slot.
  static constexpr FakeTrayOperation kByKind[] = {
      FakeTrayOperation::BuildPlain, FakeTrayOperation::BuildCheck, FakeTrayOperation::BuildSubmenu,
      FakeTrayOperation::BuildSeparator};
  std::lock_guard lock(mutex_);
  if (auto error = operation_failure(kByKind[static_cast<int>(entry.kind)]))
    return kelvo::Unexpected(std::move(*error));
  return entry;
}

kelvo::Expected<TrayMenu, std::string> FakeTrayBackend::build_menu(
    std::vector<TrayMenuItem> entries) {
  std::lock_guard lock(mutex_);
  if (auto error = operation_failure(FakeTrayOperation::BuildMenu))
    return kelvo::Unexpected(std::move(*error));
  // Reached only when no failure is set, so failed builds are not counted.
  ++menus_built_;
  return entries;
}

kelvo::Expected<TrayIconImage, std::string> FakeTrayBackend::decode_image(
    std::span<const std::uint8_t> bytes) {
  {
    // The count goes up before decoding, so undecodable bytes count too. The lock ends with this
    // block and the decoding runs without it.
    std::lock_guard lock(mutex_);
    ++images_decoded_;
  }
  return decode_png_rgba(bytes);
}

void FakeTrayBackend::fail_operation(FakeTrayOperation operation,
                                     std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // A text makes the operation fail from now on, replacing an earlier text; nullopt lets it
  // succeed again.
  if (error)
    operation_failures_.insert_or_assign(operation, std::move(*error));
  else
    operation_failures_.erase(operation);
}

std::optional<std::string> FakeTrayBackend::operation_failure(FakeTrayOperation operation) const {
  // Takes no lock: the methods here call it with mutex_ already held. The text is copied, not used
  // up, so the operation keeps failing until fail_operation clears it.
  auto it = operation_failures_.find(operation);
  if (it == operation_failures_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeTrayBackend::menus_built() const {
  std::lock_guard lock(mutex_);
  return menus_built_;
}

std::size_t FakeTrayBackend::images_decoded() const {
  std::lock_guard lock(mutex_);
  return images_decoded_;
}

}  // namespace kelvo::platform
