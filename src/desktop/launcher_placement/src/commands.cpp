// Commands of the launcher's placement preference, for the settings window,
// and of dragging windows from their pages.

#include "kelvo/launcher_placement/launcher_placement.h"

#include "kelvo/ipc/bind.h"
#include "kelvo/launcher_placement/commands.h"
#include "kelvo/launcher_placement/placement_service.h"
#include "kelvo/launcher_placement/window_drag.h"

namespace kelvo::launcher_placement {

namespace {

using launcher_placement::LauncherPlacement;
using launcher_placement::PlacementStore;
using launcher_placement::SnapGuidesState;
using launcher_placement::WindowDrag;

struct SetPlacementArgs {
  LauncherPlacement placement;
};
KELVO_FIELDS(SetPlacementArgs, placement);

struct DragArgs {
  std::string label;
};
KELVO_FIELDS(DragArgs, label);

struct DragMoveArgs {
  std::string label;
  double dx;
  double dy;
};
KELVO_FIELDS(DragMoveArgs, label, dx, dy);

LauncherPlacement get_launcher_placement(PlacementStore& store) { return store.load(); }

kelvo::Expected<void, AppError> set_launcher_placement(const SetPlacementArgs& args,
                                                       PlacementStore& store) {
  return store.save(args.placement);
}

void window_drag_start(const DragArgs& args, WindowDrag& drag) { drag.start(args.label); }
void window_drag_move(const DragMoveArgs& args, WindowDrag& drag) {
  drag.move(args.label, args.dx, args.dy);
}
void window_drag_end(const DragArgs& args, WindowDrag& drag) { drag.end(args.label); }

// Null while no launcher drag is in progress.
kelvo::Json get_snap_guide_state(SnapGuidesState& guides) {
  auto state = guides.current();
  return state ? kelvo::Json(*state) : kelvo::Json();
}

}  // namespace

const ipc::CommandSet kLauncherPlacementCommands = {
    {"get_launcher_placement", ipc::Sync, ipc::bind<&get_launcher_placement>},
    {"set_launcher_placement", ipc::Sync, ipc::bind<&set_launcher_placement>},
    {"window_drag_start", ipc::Sync, ipc::bind<&window_drag_start>},
    {"window_drag_move", ipc::Sync, ipc::bind<&window_drag_move>},
    {"window_drag_end", ipc::Sync, ipc::bind<&window_drag_end>},
    {"get_snap_guide_state", ipc::Sync, ipc::bind<&get_snap_guide_state>},
};

}  // namespace kelvo::launcher_placement
