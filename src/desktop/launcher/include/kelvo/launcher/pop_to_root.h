#pragma once
// When the launcher has been hidden for the user's delay, its page is told
// to return to its root view ("kelvo:pop-to-root"); every hide is announced
// too ("kelvo:launcher-did-hide"). A timer armed at each hide emits once the
// delay has passed while the launcher stays hidden; a summon by the hotkey
// emits at once when the delay has passed, whichever the timer did. The
// generation counter of AppState makes every earlier timer obsolete.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/base/json_fwd.h"

namespace kelvo {
class Clock;
}
namespace kelvo::app_state {
class AppState;
struct HideStamp;
}  // namespace kelvo::app_state
namespace kelvo::host {
class StorePlugin;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::launcher {

enum class PopToRootDelay : std::uint8_t { Immediately, TenSeconds, OneMinute, FiveMinutes, Never };

// None for Never.
std::optional<std::chrono::seconds> duration_of(PopToRootDelay delay);

// From the settings' "general" group (null when absent): "popToRootDelay"
// when present, else the older "restoreLastView" (false: Immediately);
// OneMinute for anything else.
PopToRootDelay pop_to_root_delay_from(const kelvo::Json* general);
// Read anew from "settings.dat" on every call; OneMinute when it cannot be read.
PopToRootDelay read_pop_to_root_delay(host::StorePlugin& stores);

inline constexpr char kPopToRootEvent[] = "kelvo:pop-to-root";
inline constexpr char kLauncherDidHideEvent[] = "kelvo:launcher-did-hide";

class PopToRoot : public std::enable_shared_from_this<PopToRoot> {
 public:
  using ReadDelay = std::function<PopToRootDelay()>;
  // Sends an event without payload to the launcher's page.
  using Emit = std::function<void(const std::string& event)>;

  PopToRoot(std::shared_ptr<app_state::AppState> state, std::shared_ptr<const Clock> clock,
            std::shared_ptr<host::TimerService> timers, ReadDelay read_delay, Emit emit);

  // A hide by "hide", the toggle or focus loss. Ignored while focus-locked; a
  // second hide within 250 ms only moves the stamp.
  void on_launcher_hidden();
  // A show by the page's own commands: never pops, forgets the hide.
  void on_launcher_revealed();
  // Just before the hotkey's toggle or show reveals the launcher.
  void on_native_summon();
  // After a hide, and when the setting changes (relative to the same hide).
  void arm();

 private:
  // Time since the hide: the larger of the two clocks' readings, the wall
  // clock's only when it has not gone back.
  std::chrono::nanoseconds elapsed_since(const app_state::HideStamp& stamp) const;
  // Clears the stamp and tells the page.
  void pop();
  void schedule(std::chrono::nanoseconds sleep, std::uint64_t generation,
                std::chrono::seconds delay);
  void wake(std::uint64_t generation, std::chrono::seconds delay);

  std::shared_ptr<app_state::AppState> state_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<host::TimerService> timers_;
  ReadDelay read_delay_;
  Emit emit_;
};

}  // namespace kelvo::launcher
