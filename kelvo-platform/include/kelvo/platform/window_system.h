#pragma once
// Other programs' top-level windows and the monitors, as the window manager
// publishes them (EWMH): the listed windows front to back, the active one,
// its outer frame (the client plus the frame the manager draws), and the
// requests a pager sends to focus, close, move, resize and fill the screen.
// Coordinates are pixels with the origin at the top-left of the screen.
// Requests go to the window manager, which may refuse them silently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::platform {

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ManagedWindow {
  std::uint32_t id = 0;
  std::int32_t pid = 0;  // 0 when neither the window nor the server tells it
  std::string wm_instance;
  std::string wm_class;
  std::string title;  // _NET_WM_NAME, else WM_NAME, as set
  bool hidden = false;
  ScreenRect frame;
};

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

struct MonitorArea {
  ScreenRect frame;
  ScreenRect work_area;  // the frame less what docks reserve on it
  bool primary = false;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Whether the display answers; the other calls fail or find nothing when not.
  virtual bool available() = 0;
  // The normal and dialog windows of the current desktop that want a taskbar
  // entry, front first.
  virtual std::vector<ManagedWindow> windows() = 0;
  virtual Expected<std::uint32_t, std::string> active_window() = 0;
  // The process of the active window, by its _NET_WM_PID or the server's record.
  virtual std::optional<std::int32_t> active_window_pid() = 0;
  virtual Expected<ScreenRect, std::string> outer_frame(std::uint32_t window) = 0;
  // The window's own icon (_NET_WM_ICON) as PNG, the image that best fits
  // `size` pixels; none when it sets none, or none that reads whole within
  // the first 4 MiB of the property.
  virtual std::optional<std::string> window_icon(std::uint32_t window, std::uint32_t size) = 0;
  // The process of the client that owns a selection ("PRIMARY"), by the
  // server's record of its connection; none when nobody owns it or the owner
  // is not a local client.
  virtual std::optional<std::int32_t> selection_owner_pid(const std::string& selection) = 0;

  virtual Expected<void, std::string> activate(std::uint32_t window) = 0;
  virtual Expected<void, std::string> close(std::uint32_t window) = 0;
  virtual Expected<void, std::string> move_resize(std::uint32_t window, ScreenRect outer) = 0;
  virtual Expected<void, std::string> set_fullscreen(std::uint32_t window, bool enable) = 0;

  // In the server's order; the whole screen when it lists no monitor.
  virtual Expected<std::vector<MonitorArea>, std::string> monitors() = 0;
  // Where the pointer is on the screen; none without a display.
  virtual std::optional<ScreenPoint> pointer() = 0;
};

// A connection to `display`, opened on first use and again after the server
// went away; with an empty name there is no display.
std::shared_ptr<WindowSystem> make_x11_window_system(std::string display);

}  // namespace kelvo::platform
