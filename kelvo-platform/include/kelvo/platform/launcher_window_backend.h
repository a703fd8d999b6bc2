#pragma once
// The framework's floating-panel facility as a desktop window manager would
// offer it: it converts a window into a panel and hears of parking, heights
// and the appearance. The panels' observable state lives on the host's
// in-memory windows; this backend only records what it is told and can be
// made to fail (a refused conversion ends start-up).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/platform/fake_failure.h"

namespace kelvo::platform {

enum class PanelAppearance { Light, Dark, System };
std::string_view to_string(PanelAppearance appearance);

class LauncherWindowBackend {
 public:
  virtual ~LauncherWindowBackend() = default;
  // Turns the window into a non-activating floating panel with vibrancy.
  virtual kelvo::Expected<void, kelvo::AppError> make_panel(const std::string& window_label) = 0;
  // Keeps the hidden panel ordered in, fully transparent, ignoring the mouse.
  virtual kelvo::Expected<void, kelvo::AppError> park(const std::string& window_label) = 0;
  virtual kelvo::Expected<void, kelvo::AppError> set_height(const std::string& window_label,
                                                            double points, bool animate) = 0;
  virtual kelvo::Expected<void, kelvo::AppError> set_appearance(const std::string& window_label,
                                                                PanelAppearance appearance) = 0;
};

class FakeLauncherWindowBackend final : public LauncherWindowBackend, public FakeFailure {
 public:
  kelvo::Expected<void, kelvo::AppError> make_panel(const std::string& window_label) override;
  kelvo::Expected<void, kelvo::AppError> park(const std::string& window_label) override;
  kelvo::Expected<void, kelvo::AppError> set_height(const std::string& window_label, double points,
                                                    bool animate) override;
  kelvo::Expected<void, kelvo::AppError> set_appearance(const std::string& window_label,
                                                        PanelAppearance appearance) override;

  // One line per call, e.g. "make_panel main", "set_height main 480 animated".
  std::vector<std::string> calls() const;

 private:
  kelvo::Expected<void, kelvo::AppError> record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace kelvo::platform
