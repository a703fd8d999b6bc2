/*
 * Turns the window system's monitors into displays measured from the primary monitor. Each query
 * reads the monitors afresh and converts them, so nothing is cached between calls. The result of
 * convert keeps the order of its input, which lets under_pointer match the two by index.
 */
#include "kelvo/platform/display_list.h"
#include "kelvo/platform/window_system.h"

namespace kelvo::platform {
namespace {

// X11 hangs the screen from its top-left corner, y downwards; this space
// stands on the primary display's bottom-left corner, y upwards.
DisplayRect in_screen_space(const ScreenRect& rect, const ScreenRect& primary) {
  // With a 1920x1080 primary at 0,0, a 1280x1024 monitor at 1920,0 gets x 1920 and y 1080 - 1024 =
  // 56.
  return {rect.x - primary.x, (primary.y + primary.height) - (rect.y + rect.height), rect.width,
          rect.height};
}

bool contains(const ScreenRect& rect, ScreenPoint point) {
  // The right and bottom edges are excluded, so a point on the border of two adjoining monitors
  // belongs to one of them.
  return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y &&
         point.y < rect.y + rect.height;
}

class WindowSystemDisplayList final : public DisplayList {
 public:
  explicit WindowSystemDisplayList(std::shared_ptr<WindowSystem> window_system)
      : window_system_(std::move(window_system)) {}

  std::vector<DisplayInfo> displays() const override {
    const auto monitors = read();
    // Callers get one default display when no monitor can be read; under_pointer answers nullopt
    // in that case.
    if (monitors.empty()) return StaticDisplayList::single()->displays();
    return convert(monitors);
  }

  std::optional<DisplayInfo> under_pointer() const override {
    const auto monitors = read();
    const auto pointer = window_system_->pointer();
    if (monitors.empty() || !pointer) return std::nullopt;
    const auto converted = convert(monitors);
    // The pointer is in X11 coordinates, so it is tested against the unconverted frames.
    for (std::size_t i = 0; i < monitors.size(); ++i)
      if (contains(monitors[i].frame, *pointer)) return converted[i];
    return std::nullopt;
  }

 private:
  std::vector<MonitorArea> read() const {
    auto monitors = window_system_->monitors();
    return monitors ? std::move(*monitors) : std::vector<MonitorArea>{};
  }

  static std::vector<DisplayInfo> convert(const std::vector<MonitorArea>& monitors) {
    // The first monitor serves as primary when none is flagged. The list must not be empty, which
    // both callers check.
    std::size_t primary = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i)
      if (monitors[i].primary) {
        primary = i;
        break;
      }
    const ScreenRect& origin = monitors[primary].frame;
    std::vector<DisplayInfo> out;
    for (std::size_t i = 0; i < monitors.size(); ++i)
      out.push_back({in_screen_space(monitors[i].frame, origin),
                     in_screen_space(monitors[i].work_area, origin), 1.0, i == primary});
    return out;
  }

  std::shared_ptr<WindowSystem> window_system_;
};

}  // namespace

std::shared_ptr<DisplayList> make_window_system_display_list(
    std::shared_ptr<WindowSystem> window_system) {
  return std::make_shared<WindowSystemDisplayList>(std::move(window_system));
}

}  // namespace kelvo::platform
