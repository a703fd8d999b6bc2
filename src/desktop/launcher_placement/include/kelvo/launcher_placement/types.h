#pragma once
// The user's placement preference for the launcher panel: which display,
// where on it, and whether a drag snaps back to the default position. No
// geometry here; resolving it to a window origin is the resolver's work.

#include <optional>
#include <string>
#include <variant>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::launcher_placement {

enum class LauncherMonitorChoice { Cursor, Primary };

struct TopWeighted {
  double bias = 0.16;
  bool operator==(const TopWeighted&) const = default;
};
struct Centered {
  bool operator==(const Centered&) const = default;
};
// Fractions of the window's travel inside the display (0: left/top edge
// against the display's, 1: right/bottom edge against it).
struct Free {
  double x = 0;
  double y = 0;
  bool operator==(const Free&) const = default;
};
// The older stored drag position: fractions of the display's full extent
// for the window's top-left corner. Converted to Free at the next reveal.
struct LegacyFree {
  double x = 0;
  double y = 0;
  bool operator==(const LegacyFree&) const = default;
};

using LauncherAnchor = std::variant<TopWeighted, Centered, Free, LegacyFree>;

struct LauncherPlacement {
  LauncherMonitorChoice monitor = LauncherMonitorChoice::Cursor;
  LauncherAnchor anchor = TopWeighted{};
  bool snap_enabled = true;
  bool operator==(const LauncherPlacement&) const = default;
};

// Biases clamped to 0..1; a non-finite number gives the default anchor.
// Monitor and snapping are never changed.
LauncherPlacement normalized(LauncherPlacement placement);

// The written form: {"monitor", "anchor": {"kind", ...}, "snapEnabled"}.
void to_json(kelvo::Json& out, const LauncherPlacement& placement);
// Refuses any shape the reading rules refuse, so an IPC argument that is not
// a placement is refused before a command runs. The anchor's "kind" picks its
// members, which no description states.
Expected<LauncherPlacement, std::string> read_placement(const kelvo::Json& in);
KELVO_VALUE_READER(LauncherPlacement, read_placement);

// The stored value (none when absent) read and normalised; the default for
// anything that does not read as a placement.
LauncherPlacement parse_placement(const kelvo::Json* stored);

}  // namespace kelvo::launcher_placement
