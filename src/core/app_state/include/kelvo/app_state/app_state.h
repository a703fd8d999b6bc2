#pragma once
// The launcher's own application-wide state: hotkey, item shortcuts, snippet
// and shortcode tables, panel flags, UI scale, and the times of the last
// interaction and the last hide. Each field has its own guard and no
// operation takes two of them.
//
// The single-byte flags are plain atomic loads and stores, except
// `snippet_monitor_registered` and `expansion_in_progress`, which are changed
// with exchange() (sequentially consistent) because the old value decides
// what the caller does next.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/base/guarded.h"

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host

namespace kelvo::app_state {

// When the launcher was last hidden, on both clocks.
struct HideStamp {
  kelvo::Clock::Monotonic at;
  kelvo::Clock::Wall wall_at;
};

class AppState {
 public:
  using TextMap = std::map<std::string, std::string>;

  explicit AppState(std::shared_ptr<const kelvo::Clock> clock);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Records that the user interacted with the launcher now. A poisoned lock
  // leaves the previous time in place.
  void mark_interaction();

  // The keystroke monitor expands only while snippets are on, the launcher
  // is hidden and no expansion is running.
  bool snippet_monitor_active() const;

  // Shortcut text ("Control+Alt+Shift+Super+Key" order) to item id.
  kelvo::Guarded<TextMap> item_shortcuts;
  // Snippet keyword to expansion text, replaced whole by the front end.
  kelvo::Guarded<TextMap> snippets;
  // Extension id to its shortcode-to-expansion map.
  kelvo::Guarded<std::map<std::string, TextMap>> shortcodes;
  kelvo::Guarded<std::vector<std::string>> shortcode_triggers{std::vector<std::string>{":"}};
  kelvo::Guarded<std::string> hotkey{std::string("Alt+Space")};
  // Holds the creation time until the first interaction.
  kelvo::Guarded<std::optional<kelvo::Clock::Monotonic>> last_interaction;
  kelvo::Guarded<std::optional<HideStamp>> last_hide;

  // The pop-to-root timer acts only if this still holds the value it armed with.
  std::atomic<std::uint64_t> pop_to_root_generation{0};
  std::atomic<double> ui_scale{1.0};
  std::atomic<bool> launcher_visible{false};
  std::atomic<bool> focus_lock{false};
  std::atomic<bool> keep_expanded{false};
  std::atomic<bool> snippets_enabled{false};
  std::atomic<bool> snippet_monitor_registered{false};
  std::atomic<bool> expansion_in_progress{false};

 private:
  std::shared_ptr<const kelvo::Clock> clock_;
};

// Registers the application-wide states: the AppRuntimeResolver, the AppState
// record and the AppLifecycle that commands use to end the application
// (through the host::AppExit the application manages).
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::app_state
