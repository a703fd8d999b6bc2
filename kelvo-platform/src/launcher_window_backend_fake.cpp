/*
 * Records launcher window calls as lines of text instead of touching a window. Each operation
 * formats its name and arguments and passes the line to record(), which either returns the error
 * supplied by failure() or appends the line. calls() returns a copy of the log under the same
 * mutex.
 */
#include <sstream>

#include "kelvo/platform/launcher_window_backend.h"

namespace kelvo::platform {

std::string_view to_string(PanelAppearance appearance) {
  switch (appearance) {
    case PanelAppearance::Light:
      return "light";
    case PanelAppearance::Dark:
      return "dark";
    case PanelAppearance::System:
      return "system";
  }
  // Reached when the value matches none of the cases above.
  return "system";
}

kelvo::Expected<void, kelvo::AppError> FakeLauncherWindowBackend::record(std::string call) {
  std::lock_guard lock(mutex_);
  // The failure check comes before the append, so a call that fails leaves no trace in calls().
  if (auto error = failure()) return kelvo::Unexpected(std::move(*error));
  calls_.push_back(std::move(call));
  return {};
}

kelvo::Expected<void, kelvo::AppError> FakeLauncherWindowBackend::make_panel(
    const std::string& window_label) {
  return record("make_panel " + window_label);
}

kelvo::Expected<void, kelvo::AppError> FakeLauncherWindowBackend::park(
    const std::string& window_label) {
  return record("park " + window_label);
}

kelvo::Expected<void, kelvo::AppError> FakeLauncherWindowBackend::set_height(
    const std::string& window_label, double points, bool animate) {
  // The stream prints six significant digits by default: 320.5 points, animated, on "main" gives
  // "set_height main 320.5 animated", while 1234.567 is logged as 1234.57.
  std::ostringstream call;
  call << "set_height " << window_label << ' ' << points << (animate ? " animated" : "");
  return record(call.str());
}

kelvo::Expected<void, kelvo::AppError> FakeLauncherWindowBackend::set_appearance(
    const std::string& window_label, PanelAppearance appearance) {
  return record("set_appearance " + window_label + " " + std::string(to_string(appearance)));
}

std::vector<std::string> FakeLauncherWindowBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace kelvo::platform
