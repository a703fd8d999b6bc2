#include <stdexcept>
#include <thread>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_input_x11.h"
#include "kelvo/snippets/snippets.h"

namespace kelvo::snippets {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto state = registry.try_get<app_state::AppState>();
  auto bus = registry.try_get<host::EventBus>();
  if (!state || !bus)
    throw std::logic_error("snippet expansion needs the managed AppState and EventBus");
  const std::string display = env.variable("KELVO_SNIPPETS_DISPLAY");
  // Straight to the launcher window, outside the bridge's queue: the window
  // must paste while the user's keyword is still the last thing typed.
  auto emit = [bus](const std::string& event, const kelvo::Json& payload) {
    bus->emit_to("main", event, payload);
  };
  registry.manage(std::make_shared<SnippetExpansion>(
      std::move(state), platform::make_x11_key_monitor(display),
      platform::make_x11_key_synthesiser(display), std::move(emit),
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }));
}

}  // namespace kelvo::snippets
