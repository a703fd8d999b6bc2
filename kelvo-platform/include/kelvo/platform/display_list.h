#pragma once
// The displays as the platform reports them: frames and visible frames in
// pixels in screen space (origin at the primary display's bottom-left, y
// upwards), each display's scale factor and primary flag, and the display
// under the pointer. The program reads the window system's monitors when a
// display answers, else it has one fixed display; tests arrange several.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvo::platform {

class WindowSystem;

struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const DisplayRect&) const = default;
};

struct DisplayInfo {
  DisplayRect frame;    // pixels
  DisplayRect visible;  // pixels, without menu bar and Dock
  double scale_factor = 1.0;
  bool primary = false;
};

class DisplayList {
 public:
  virtual ~DisplayList() = default;
  virtual std::vector<DisplayInfo> displays() const = 0;
  virtual std::optional<DisplayInfo> under_pointer() const = 0;
};

// Displays set in memory; the pointer is on one of them or on none.
class StaticDisplayList final : public DisplayList {
 public:
  explicit StaticDisplayList(std::vector<DisplayInfo> displays,
                             std::optional<std::size_t> pointer_on = std::nullopt);
  // The one display of the program here: 1920 x 1080 at scale 1, primary.
  static std::shared_ptr<StaticDisplayList> single();
  // Three displays for tests, the pointer on the first: the primary (1440 x
  // 900 at scale 1, a 25-point menu bar), one at scale 2 left of it (2880 x
  // 1800 pixels) and one at scale 1 above it (1440 x 900).
  static std::shared_ptr<StaticDisplayList> several();

  std::vector<DisplayInfo> displays() const override;
  std::optional<DisplayInfo> under_pointer() const override;
  void move_pointer_to(std::optional<std::size_t> display);

 private:
  mutable std::mutex mutex_;
  std::vector<DisplayInfo> displays_;
  std::optional<std::size_t> pointer_on_;
};

// The window system's monitors, read afresh on each call, at scale 1 (X11
// gives a monitor no scale of its own): the primary is the one the server
// marks, else the first; visible frames are the work areas docks leave.
// While no monitor can be read, the one display of StaticDisplayList::single().
std::shared_ptr<DisplayList> make_window_system_display_list(
    std::shared_ptr<WindowSystem> window_system);

}  // namespace kelvo::platform
