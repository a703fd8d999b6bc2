#pragma once
// Anchor arithmetic in display-local points (origin at the display's
// top-left corner, y downwards): from an anchor to the window's top-left
// corner, and from a dropped corner back to an anchor.

#include "kelvo/launcher_placement/types.h"
#include "kelvo/platform/display_list.h"

namespace kelvo::launcher_placement {

inline constexpr double kDefaultBias = 0.16;
// The panel's full expanded height, which placement reserves (times the UI scale).
inline constexpr double kPlacementHeight = 480.0;
inline constexpr double kSnapDistance = 12.0;
inline constexpr double kDropTolerance = 1.0;

using PlacementRect = platform::DisplayRect;

struct PlacementPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PlacementPoint&) const = default;
};

// How far a window of `window` extent can move inside `extent`: at least 1.
double travel(double extent, double window);

// The window's top-left corner for `anchor`, kept inside the work area; a
// window larger than the work area sits at its left or top edge.
PlacementPoint resolve_origin(const LauncherAnchor& anchor, const PlacementRect& display,
                              const PlacementRect& work_area, double window_width,
                              double window_height);

// The anchor a drop at `corner` means: the default or the centred position
// (within 1 point), a horizontally centred height, or travel fractions.
LauncherAnchor classify_drop(const PlacementRect& display, double window_width,
                             double window_height, const PlacementRect& work_area,
                             PlacementPoint corner);

// The older full-extent fractions as travel fractions, keeping the absolute
// position as far as the travel allows.
Free convert_legacy(const LegacyFree& legacy, const PlacementRect& display, double window_width,
                    double window_height);

}  // namespace kelvo::launcher_placement
