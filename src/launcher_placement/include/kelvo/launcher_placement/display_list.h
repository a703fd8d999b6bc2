#pragma once
// The displays as the platform reports them: frames and visible frames in
// pixels in screen space (origin at the primary display's bottom-left, y
// upwards), each display's scale factor and primary flag, and the display
// under the pointer. No window system is driven here, so the program has
// one fixed display and tests arrange several.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kelvo/launcher_placement/resolve.h"

namespace kelvo::launcher_placement {

struct DisplayInfo {
  PlacementRect frame;    // pixels
  PlacementRect visible;  // pixels, without menu bar and Dock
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

  std::vector<DisplayInfo> displays() const override;
  std::optional<DisplayInfo> under_pointer() const override;
  void move_pointer_to(std::optional<std::size_t> display);

 private:
  mutable std::mutex mutex_;
  std::vector<DisplayInfo> displays_;
  std::optional<std::size_t> pointer_on_;
};

// One display in points: in screen space, and its place in drag space (the
// windows' logical positions: origin at the primary display's top-left, y
// downwards).
struct ScreenGeometry {
  PlacementRect frame;    // screen space
  PlacementRect visible;  // screen space
  PlacementPoint drag_origin;
  // The work area in display-local space (origin top-left, y downwards).
  PlacementRect local_work_area() const;
};

// None when the displays hold no usable scale factor for it.
std::optional<ScreenGeometry> geometry_of(const DisplayInfo& display,
                                          const std::vector<DisplayInfo>& all);
// The pointer's display for Cursor (the primary when none), the first
// primary display for Primary.
std::optional<ScreenGeometry> pick_screen(const DisplayList& displays,
                                          LauncherMonitorChoice choice);
// The first display whose drag-space frame holds the point, else the primary.
std::optional<ScreenGeometry> screen_containing_drag_point(const DisplayList& displays,
                                                           PlacementPoint point);

}  // namespace kelvo::launcher_placement
