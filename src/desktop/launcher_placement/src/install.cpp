#include <stdexcept>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/launcher_window.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher_placement/display_list.h"
#include "kelvo/launcher_placement/launcher_placement.h"
#include "kelvo/launcher_placement/placement_service.h"
#include "kelvo/launcher_placement/window_drag.h"
#include "kelvo/platform/display_list.h"
#include "kelvo/platform/input.h"

namespace kelvo::launcher_placement {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto app_state = registry.try_get<app_state::AppState>();
  if (!app_state) throw std::logic_error("placement needs AppState");
  auto bus = host::host_state<host::EventBus>(registry, "EventBus");
  auto& windows = *host::host_state<host::WindowRegistry>(registry, "WindowRegistry");
  const std::string launcher_window = host::kLauncherWindow;
  std::shared_ptr<const DisplayList> displays = registry.try_get<DisplayList>();
  if (!displays) displays = StaticDisplayList::single();
  auto haptics = registry.try_get<platform::Haptics>();

  auto store = std::make_shared<PlacementStore>(
      *host::host_state<host::StorePlugin>(registry, "StorePlugin"));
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
          .alignment_haptic =
              [haptics] {
                if (haptics) haptics->perform_alignment_haptic();
              },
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
