#pragma once
// Command+Q in the program's own windows: a focused settings window hides
// (and the Dock policy is applied again), a focused sticky note closes; in
// every other case, the launcher panel included, the key passes on.
//
// Local key-down monitors see each key-down before the focused window does
// and may consume it; the window registry's key hook delivers them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/host/window.h"

namespace kelvo::host {
class WindowRegistry;
}

namespace kelvo::tray {

class DesktopTray;

inline constexpr std::uint16_t kKeyCodeQ = 12;
inline constexpr std::uint64_t kCommandModifier = 0x100000;

using KeyDown = host::KeyDown;

class KeyDownMonitors {
 public:
  // True: the event is consumed.
  using Monitor = std::function<bool(const KeyDown&)>;
  // The monitor stays while the handle lives.
  std::shared_ptr<void> add(Monitor monitor);
  // True when a monitor consumed the event; on the main thread.
  bool deliver(const KeyDown& event);
  // Hears the key-downs of every window of `windows` from now on.
  void listen_to(host::WindowRegistry& windows);

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Monitor>> monitors_;
  std::shared_ptr<void> window_hook_;
};

struct CmdQTargets {
  host::WindowRegistry& windows;
  DesktopTray& tray;
  std::function<bool()> read_show_dock_icon;
  // Closes the sticky note with this id; its errors are dropped.
  std::function<void(const std::string& note_id)> close_sticky_note;
};

// The monitor's decision for one key-down.
bool handle_cmd_q(const KeyDown& event, const CmdQTargets& targets);

// Installs the monitor for the life of the returned handle.
std::shared_ptr<void> register_cmdq_monitor(KeyDownMonitors& monitors, CmdQTargets targets);

// The notes subsystem's close, as far as this program has it: the window
// "sticky-<id>" is hidden.
void hide_sticky_window(host::WindowRegistry& windows, const std::string& note_id);

}  // namespace kelvo::tray
