#pragma once
// The platform's displays in the points of the three coordinate spaces, and
// the display the launcher opens on.

#include <optional>
#include <vector>

#include "kelvo/launcher_placement/resolve.h"
#include "kelvo/platform/display_list.h"

namespace kelvo::launcher_placement {

using platform::DisplayInfo;
using platform::DisplayList;
using platform::StaticDisplayList;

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
