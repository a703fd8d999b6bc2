/*
 * Rewrites a placement so that the numbers in its anchor are finite and lie in 0..1. The kind of
 * anchor is kept where possible; one holding a non-finite number becomes the default TopWeighted,
 * and the rest of the placement passes through unchanged.
 */
#include "kelvo/launcher_placement/types.h"

#include <algorithm>
#include <cmath>

namespace kelvo::launcher_placement {
namespace {

double clamp_unit(double value) { return std::clamp(value, 0.0, 1.0); }

template <class Fractions>
LauncherAnchor normalized_fractions(const Fractions& anchor) {
  // Tested before clamping, because std::clamp lets NaN through. One bad coordinate discards both,
  // while 1.4 and 0.2 become 1.0 and 0.2.
  if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y)) return TopWeighted{};
  return Fractions{clamp_unit(anchor.x), clamp_unit(anchor.y)};
}

}  // namespace

LauncherPlacement normalized(LauncherPlacement placement) {
  placement.anchor = std::visit(
      [](const auto& anchor) -> LauncherAnchor {
        using A = std::decay_t<decltype(anchor)>;
        if constexpr (std::is_same_v<A, TopWeighted>) {
          if (!std::isfinite(anchor.bias)) return TopWeighted{};
          return TopWeighted{clamp_unit(anchor.bias)};
        } else if constexpr (std::is_same_v<A, Centered>) {
          return anchor;
        } else {
          return normalized_fractions(anchor);
        }
      },
      placement.anchor);
  return placement;
}

}  // namespace kelvo::launcher_placement
