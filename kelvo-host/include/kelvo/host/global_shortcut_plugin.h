#pragma once
// The "global-shortcut" plug-in: system-wide hotkeys. No global key grab is
// available here; registrations are kept and a test presses them.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {

enum class ShortcutState { Pressed, Released };
std::string_view to_string(ShortcutState state);

// Called for every event of a registered shortcut, with its text as registered.
using ShortcutHandler = std::function<void(const std::string& shortcut, ShortcutState state)>;

class GlobalShortcutPlugin {
 public:
  explicit GlobalShortcutPlugin(ShortcutHandler handler = {});

  // Shortcut error when it is already registered or empty.
  kelvo::Expected<void, kelvo::AppError> register_shortcut(const std::string& shortcut);
  bool unregister(const std::string& shortcut);
  void unregister_all();
  bool is_registered(const std::string& shortcut) const;
  std::vector<std::string> registered() const;

  // Delivers a press (or release) of a registered shortcut; false when it is not registered.
  bool trigger_for_testing(const std::string& shortcut, ShortcutState state);

 private:
  ShortcutHandler handler_;
  mutable std::mutex mutex_;
  std::set<std::string> shortcuts_;
};

}  // namespace kelvo::host
