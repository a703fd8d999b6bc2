#pragma once
// The launcher's placement at work: placing the panel for its preference,
// snapping it to the default position while it is dragged (with the
// "snap-guides" overlay and a haptic), and storing where it was dropped.
// Window positions are logical points in drag space; the windows of this
// build report no scale factor of their own, so a logical point is a point.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/launcher_placement/display_list.h"
#include "kelvo/launcher_placement/launcher_placement.h"

namespace kelvo::host {
class TaskExecutor;
class WindowRegistry;
}  // namespace kelvo::host

namespace kelvo::launcher_placement {

inline constexpr char kSnapGuidesWindow[] = "snap-guides";
inline constexpr char kSnapGuidesEvent[] = "snap-guides:state";

// What the overlay draws, in points from its display's top-left corner.
struct SnapGuideState {
  double left_x = 0;
  double right_x = 0;
  double y = 0;
  bool snapped_x = false;
  bool snapped_y = false;
  bool operator==(const SnapGuideState&) const = default;
};
void to_json(kelvo::Json& out, const SnapGuideState& state);

// The overlay's state while a launcher drag is in progress.
class SnapGuidesState {
 public:
  std::optional<SnapGuideState> current() const;
  void set(std::optional<SnapGuideState> state);

 private:
  mutable std::mutex mutex_;
  std::optional<SnapGuideState> state_;
};

class PlacementService {
 public:
  struct Options {
    std::string launcher_window;
    std::shared_ptr<const PlacementStore> store;
    std::shared_ptr<const DisplayList> displays;
    std::shared_ptr<SnapGuidesState> guides;
    // The launcher's UI scale (1, 1.1 or 1.2).
    std::function<double()> ui_scale;
    // "snap-guides:state" to the overlay window only.
    std::function<void(const SnapGuideState&)> emit_guides;
    std::function<void()> alignment_haptic;
  };

  PlacementService(Options options, host::WindowRegistry& windows, host::TaskExecutor& blocking);

  // Moves the launcher to where the placement puts it on its display. A
  // stored older anchor is converted, used and saved in the background.
  kelvo::Expected<void, AppError> apply_placement(const LauncherPlacement& placement);
  // The launcher's move adjuster: each coordinate within 12 points of the
  // default position snaps onto it.
  PlacementPoint adjust_for_snap(PlacementPoint proposed);
  // The launcher's drop handler: the overlay goes, the drop is stored.
  void persist_dragged();

 private:
  struct SnapFlags {
    bool x = false;
    bool y = false;
  };
  double placement_height() const;
  void prepare_overlay(const ScreenGeometry& screen);

  Options options_;
  host::WindowRegistry& windows_;
  host::TaskExecutor& blocking_;
  std::mutex snap_mutex_;
  // None while no launcher drag is in progress.
  std::optional<SnapFlags> last_snap_;
};

}  // namespace kelvo::launcher_placement
