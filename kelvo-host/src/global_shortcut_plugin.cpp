#include "kelvo/host/global_shortcut_plugin.h"

namespace kelvo::host {

std::string_view to_string(ShortcutState state) {
  return state == ShortcutState::Pressed ? "Pressed" : "Released";
}

GlobalShortcutPlugin::GlobalShortcutPlugin(ShortcutHandler handler)
    : handler_(std::move(handler)) {}

kelvo::Expected<void, kelvo::AppError> GlobalShortcutPlugin::register_shortcut(
    const std::string& shortcut) {
  if (shortcut.empty()) return kelvo::Unexpected(kelvo::AppError::shortcut("empty shortcut"));
  std::lock_guard lock(mutex_);
  if (!shortcuts_.insert(shortcut).second) {
    return kelvo::Unexpected(kelvo::AppError::shortcut("shortcut already registered: " + shortcut));
  }
  return {};
}

bool GlobalShortcutPlugin::unregister(const std::string& shortcut) {
  std::lock_guard lock(mutex_);
  return shortcuts_.erase(shortcut) > 0;
}

void GlobalShortcutPlugin::unregister_all() {
  std::lock_guard lock(mutex_);
  shortcuts_.clear();
}

bool GlobalShortcutPlugin::is_registered(const std::string& shortcut) const {
  std::lock_guard lock(mutex_);
  return shortcuts_.contains(shortcut);
}

std::vector<std::string> GlobalShortcutPlugin::registered() const {
  std::lock_guard lock(mutex_);
  return {shortcuts_.begin(), shortcuts_.end()};
}

bool GlobalShortcutPlugin::trigger_for_testing(const std::string& shortcut, ShortcutState state) {
  if (!is_registered(shortcut)) return false;
  if (handler_) handler_(shortcut, state);
  return true;
}

}  // namespace kelvo::host
