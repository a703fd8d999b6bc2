#include <algorithm>

#include "kelvo/platform/tray_backend.h"

namespace kelvo::platform {

kelvo::Expected<void, kelvo::AppError> FakeTrayBackend::create(TrayItem item) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  auto id = item.id;
  items_.insert_or_assign(std::move(id), std::move(item));
  return {};
}

kelvo::Expected<void, kelvo::AppError> FakeTrayBackend::set_title(const std::string& item_id,
                                                                  std::string title) {
  std::lock_guard lock(mutex_);
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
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

bool FakeTrayBackend::click_menu_for_testing(const std::string& item_id,
                                             const std::string& menu_item_id) {
  TrayMenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(item_id);
    if (it == items_.end()) return false;
    const auto& menu = it->second.menu;
    bool found = std::any_of(menu.begin(), menu.end(), [&](const TrayMenuItem& entry) {
      return entry.id == menu_item_id && entry.enabled;
    });
    if (!found) return false;
    handler = handler_;
  }
  if (handler) handler(item_id, menu_item_id);
  return true;
}

}  // namespace kelvo::platform
