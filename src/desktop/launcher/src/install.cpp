#include "install_parts.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/launcher.h"
#include "kelvo/launcher/launcher_panel.h"
#include "kelvo/launcher/launcher_resize.h"
#include "kelvo/launcher/pop_to_root.h"
#include "kelvo/launcher/settings_readers.h"

namespace kelvo::launcher {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto stores = host::host_state<host::StorePlugin>(registry, "StorePlugin");
  registry.manage(std::make_shared<LauncherPanel>(
      *host::host_state<host::MainLoop>(registry, "MainLoop"),
      *host::host_state<host::WindowRegistry>(registry, "WindowRegistry"), registry,
      [stores] { return read_launch_view(*stores) == LaunchView::Compact; }));
  // The stored theme is read in once the windows are set up: a factory reset or the adoption of
  // legacy data may still replace the settings before then.
  registry.manage(std::make_shared<ThemeState>());
  registry.manage(std::make_shared<PendingDeeplinks>());
  registry.manage(make_resize(registry, env));
  registry.manage(make_pop_to_root(registry, env));
}

}  // namespace kelvo::launcher
