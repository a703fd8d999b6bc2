#pragma once
// The HUD: the window "hud" sized 360 x 80 and placed 80 points above the
// bottom of the display under the pointer. Each show gets a new reveal
// generation; the window is made transparent before it shows and opaque when
// the page acknowledges that generation ("hud_mark_shown") or, failing
// that, 250 ms later. Acknowledgements, watchdogs and auto-hide timers of an
// older show do nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
struct InstallEnv;
class EventBus;
class ManagedState;
class TaskExecutor;
class TimerHandle;
class TimerService;
class WindowRegistry;
}  // namespace kelvo::host

namespace kelvo::platform {
class DisplayList;
}

namespace kelvo::hud_window {

inline constexpr std::string_view kHudWindow = "hud";
inline constexpr std::string_view kHudShowEvent = "hud:show";
inline constexpr double kHudWidth = 360;
inline constexpr double kHudHeight = 80;
inline constexpr double kHudBottomMargin = 80;
inline constexpr std::chrono::milliseconds kRevealWatchdog{250};

struct HudContent {
  std::string title;
  bool spinning = false;
  std::uint64_t reveal_gen = 0;
  bool operator==(const HudContent&) const = default;
};
void to_json(kelvo::Json& out, const HudContent& content);

struct HudDependencies {
  host::WindowRegistry& windows;
  std::shared_ptr<const platform::DisplayList> displays;
  std::shared_ptr<host::TimerService> timers;
  host::TaskExecutor& main_thread;  // window work of the timers runs here
  std::shared_ptr<host::EventBus> events;
};

// Registers HudState over the window registry, displays, timers, main loop
// and event bus the application manages. The window "hud" need not exist yet:
// every operation looks it up.
void install(host::ManagedState& registry, const host::InstallEnv& env);

class HudState : public std::enable_shared_from_this<HudState> {
 public:
  explicit HudState(HudDependencies deps);
  ~HudState();

  // On the thread of the caller (the main thread for the commands).
  kelvo::Expected<void, kelvo::AppError> show(std::string title, std::uint32_t duration_ms,
                                              bool spinning);
  void hide();
  void mark_shown(std::uint64_t reveal_gen);
  std::optional<HudContent> current_state() const;

 private:
  void arm_watchdog(std::uint64_t generation);
  void arm_auto_hide(std::uint64_t generation, std::uint32_t duration_ms, bool spinning);
  void reveal_if_current(std::uint64_t generation, bool from_watchdog);

  HudDependencies deps_;
  std::mutex hide_task_mutex_;
  std::unique_ptr<host::TimerHandle> hide_task_;
  mutable std::mutex content_mutex_;
  std::optional<HudContent> content_;
  std::atomic<std::uint64_t> reveal_gen_{0};
};

}  // namespace kelvo::hud_window
