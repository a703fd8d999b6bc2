#include "kelvo/launcher_placement/display_list.h"

#include <algorithm>
#include <cmath>

namespace kelvo::launcher_placement {
namespace {

PlacementRect in_points(const PlacementRect& pixels, double scale) {
  return {pixels.x / scale, pixels.y / scale, pixels.width / scale, pixels.height / scale};
}

bool usable_scale(double scale) { return std::isfinite(scale) && scale > 0; }

std::optional<DisplayInfo> first_primary(const std::vector<DisplayInfo>& all) {
  auto it = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.primary; });
  if (it == all.end()) return std::nullopt;
  return *it;
}

}  // namespace

PlacementRect ScreenGeometry::local_work_area() const {
  return {visible.x - frame.x, (frame.y + frame.height) - (visible.y + visible.height),
          visible.width, visible.height};
}

std::optional<ScreenGeometry> geometry_of(const DisplayInfo& display,
                                          const std::vector<DisplayInfo>& all) {
  if (!usable_scale(display.scale_factor)) return std::nullopt;
  ScreenGeometry out;
  out.frame = in_points(display.frame, display.scale_factor);
  out.visible = in_points(display.visible, display.scale_factor);
  // Drag space hangs from the primary display's top edge.
  double primary_top = out.frame.y + out.frame.height;
  if (auto primary = first_primary(all); primary && usable_scale(primary->scale_factor)) {
    const auto frame = in_points(primary->frame, primary->scale_factor);
    primary_top = frame.y + frame.height;
  }
  out.drag_origin = {out.frame.x, primary_top - (out.frame.y + out.frame.height)};
  return out;
}

std::optional<ScreenGeometry> pick_screen(const DisplayList& displays,
                                          LauncherMonitorChoice choice) {
  const auto all = displays.displays();
  std::optional<DisplayInfo> chosen;
  if (choice == LauncherMonitorChoice::Cursor) chosen = displays.under_pointer();
  if (!chosen) chosen = first_primary(all);
  if (!chosen) return std::nullopt;
  return geometry_of(*chosen, all);
}

std::optional<ScreenGeometry> screen_containing_drag_point(const DisplayList& displays,
                                                           PlacementPoint point) {
  const auto all = displays.displays();
  for (const auto& display : all) {
    auto geometry = geometry_of(display, all);
    if (!geometry) continue;
    const auto& o = geometry->drag_origin;
    if (o.x <= point.x && point.x < o.x + geometry->frame.width && o.y <= point.y &&
        point.y < o.y + geometry->frame.height)
      return geometry;
  }
  if (auto primary = first_primary(all)) return geometry_of(*primary, all);
  return std::nullopt;
}

}  // namespace kelvo::launcher_placement
