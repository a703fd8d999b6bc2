#include <stdexcept>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher_placement/launcher_placement.h"
#include "kelvo/launcher_placement/placement_service.h"
#include "kelvo/launcher_placement/window_drag.h"

namespace kelvo::launcher_placement {

void install(host::ManagedState& registry, const host::InstallEnv& env, host::StorePlugin& stores,
             host::WindowRegistry& windows, std::string launcher_window,
             std::shared_ptr<const DisplayList> displays, std::function<void()> alignment_haptic) {
  auto app_state = registry.try_get<app_state::AppState>();
  auto bus = registry.try_get<host::EventBus>();
  if (!app_state || !bus) throw std::logic_error("placement needs AppState and the EventBus");

  auto store = std::make_shared<PlacementStore>(stores);
  auto drag = std::make_shared<WindowDrag>(windows);
  auto guides = std::make_shared<SnapGuidesState>();
  auto service = std::make_shared<PlacementService>(
      PlacementService::Options{
          .launcher_window = launcher_window,
          .store = store,
          .displays = std::move(displays),
          .guides = guides,
          .ui_scale = [app_state] { return app_state->ui_scale.load(); },
          // To the overlay only: it is not one of the bridge's events.
          .emit_guides =
              [bus](const SnapGuideState& state) {
                try {
                  bus->emit_to(kSnapGuidesWindow, kSnapGuidesEvent, kelvo::Json(state));
                } catch (const std::exception&) {
                }
              },
          .alignment_haptic = std::move(alignment_haptic),
      },
      windows, env.blocking);
  drag->register_move_adjuster(launcher_window,
                               [service](PlacementPoint p) { return service->adjust_for_snap(p); });
  drag->register_drop_handler(launcher_window, [service] { service->persist_dragged(); });

  registry.manage(store);
  registry.manage(drag);
  registry.manage(guides);
  registry.manage(service);
}

}  // namespace kelvo::launcher_placement
