/*
 * Converts both ways between a launcher anchor and the window's top-left corner. resolve_origin
 * turns an anchor into a corner and clamps it into the work area; classify_drop takes a dropped
 * corner and compares it with what resolve_origin gives for the named anchors before it falls back
 * to fractions. Both scale Free by travel, so a drop recorded as Free resolves back to its corner
 * unless a clamp steps in.
 */
#include "kelvo/launcher_placement/resolve.h"

#include <algorithm>
#include <cmath>

namespace kelvo::launcher_placement {
namespace {

constexpr double kCentre = 0.5;

// One axis into the work area [origin, origin + extent - window].
double clamp_axis(double raw, double origin, double extent, double window) {
  if (!std::isfinite(raw) || !std::isfinite(origin)) return std::isfinite(origin) ? origin : 0.0;
  double hi = origin + extent - window;
  if (!std::isfinite(hi)) hi = origin;
  // A window larger than the area puts hi below origin: extent 800 and window 1000 from 0 give
  // -200. Raising it to origin keeps the top-left corner inside.
  hi = std::max(hi, origin);
  return std::min(hi, std::max(origin, raw));
}

// A fraction in 0..1; 0 when the numerator is not a number.
double fraction(double numerator, double denominator) {
  if (!std::isfinite(numerator)) return 0.0;
  const double value = numerator / denominator;
  return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

bool near(PlacementPoint a, PlacementPoint b) {
  return std::abs(a.x - b.x) < kDropTolerance && std::abs(a.y - b.y) < kDropTolerance;
}

}  // namespace

// The room the window has to move along one axis, used as a divisor and therefore at least 1.
// Extent 1920 with window 800 gives 1120; a window that fills the extent gives 1.
double travel(double extent, double window) {
  if (!std::isfinite(extent) || !std::isfinite(window)) return 1.0;
  return std::max(extent - window, 1.0);
}

PlacementPoint resolve_origin(const LauncherAnchor& anchor, const PlacementRect& d,
                              const PlacementRect& a, double w, double h) {
  const PlacementPoint raw = std::visit(
      [&](const auto& anchor) -> PlacementPoint {
        using A = std::decay_t<decltype(anchor)>;
        if constexpr (std::is_same_v<A, TopWeighted>)
          return {d.x + kCentre * (d.width - w), d.y + d.height * anchor.bias};
        if constexpr (std::is_same_v<A, Centered>)
          return {d.x + kCentre * (d.width - w), d.y + kCentre * (d.height - h)};
        if constexpr (std::is_same_v<A, Free>)
          return {d.x + anchor.x * travel(d.width, w), d.y + anchor.y * travel(d.height, h)};
        // Scaled by the full extent, not by travel: x 0.5 on a width of 1920 is an offset of 960,
        // where Free with an 800 wide window gives 560.
        if constexpr (std::is_same_v<A, LegacyFree>)
          return {d.x + d.width * anchor.x, d.y + d.height * anchor.y};
      },
      anchor);
  return {clamp_axis(raw.x, a.x, a.width, w), clamp_axis(raw.y, a.y, a.height, h)};
}

LauncherAnchor classify_drop(const PlacementRect& d, double w, double h, const PlacementRect& a,
                             PlacementPoint corner) {
  // The comparison uses the clamped origin, so the default spot is still recognised where the work
  // area pushes the window away from it.
  const auto default_origin = resolve_origin(TopWeighted{kDefaultBias}, d, a, w, h);
  if (near(corner, default_origin)) return TopWeighted{kDefaultBias};
  const auto centre = resolve_origin(Centered{}, d, a, w, h);
  if (std::abs(corner.x - centre.x) < kDropTolerance) {
    if (std::abs(corner.y - centre.y) < kDropTolerance) return Centered{};
    // Horizontally centred but at another height: only the height is kept, as a share of the full
    // height, which is how resolve_origin reads a bias.
    return TopWeighted{fraction(corner.y - d.y, std::max(d.height, 1.0))};
  }
  return Free{fraction(corner.x - d.x, travel(d.width, w)),
              fraction(corner.y - d.y, travel(d.height, h))};
}

// Restates an offset measured against the full extent as a share of travel. With width 1920 and
// window 800, x 0.25 is 480 of 1120, about 0.43; x 0.75 is 1440 and is cut to 1.
Free convert_legacy(const LegacyFree& legacy, const PlacementRect& d, double w, double h) {
  return Free{fraction(legacy.x * d.width, travel(d.width, w)),
              fraction(legacy.y * d.height, travel(d.height, h))};
}

}  // namespace kelvo::launcher_placement
