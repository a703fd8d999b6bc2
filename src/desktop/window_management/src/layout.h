#pragma once
// The layout presets as pure geometry: which monitor a window is on, the
// frame a preset id gives it there, and the move to the neighbouring monitor
// keeping its relative size and place. All in 64-bit floats; nothing is
// rounded.

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/window_management/types.h"

namespace kelvo::window_management {

struct Fullscreen {
  bool enable = true;
  bool operator==(const Fullscreen&) const = default;
};
struct SetBounds {
  WindowBoundsUpdate update;
  bool operator==(const SetBounds&) const = default;
};
struct NoOp {
  bool operator==(const NoOp&) const = default;
};
using PresetAction = std::variant<Fullscreen, SetBounds, NoOp>;

// Stable, by x and then y; coordinates that do not compare count as equal.
std::vector<WindowBounds> sort_monitors(const std::vector<WindowBounds>& monitors);

// "Unknown preset ID: {}" for an id that is none of the 22, compared byte for byte.
Expected<PresetAction, AppError> calculate_preset_action(std::string_view preset_id,
                                                         const WindowBounds& window,
                                                         const std::vector<WindowBounds>& monitors);

// `previous` true for the previous monitor in sorted order; nothing with fewer than two.
std::optional<WindowBoundsUpdate> calculate_target_display_bounds(
    const WindowBounds& window, const std::vector<WindowBounds>& monitors, bool previous);

}  // namespace kelvo::window_management
