/*
 * Wires the browser bridge into the application in two steps. install builds the shared
 * BridgeState around a file-backed token store and registers it; start fetches that state, loads
 * paired tokens in the background, connects the event hub and opens the server. start has to
 * follow install: if install found no TimerService it registered no state, and start then returns
 * without a server.
 */
#include <thread>

#include "kelvo/base/log.h"
#include "kelvo/browser_bridge/browser_bridge.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/key_store_file.h"
#include "secret_backends.h"

namespace kelvo::browser_bridge {

namespace {

constexpr std::string_view kStartupSource = "startup";

}  // namespace

std::shared_ptr<KeyringTokenStore> open_token_store(const host::InstallEnv& env) {
  std::filesystem::path folder;
  // The override names a parent folder: the service name is still appended to it.
  if (const auto chosen = env.variable("KELVO_KEY_STORE_DIR"); !chosen.empty()) {
    folder = std::filesystem::path(chosen) / std::string(kTokenService);
  } else if (auto found = platform::default_key_store_directory(kTokenService)) {
    folder = *found;
  }
  // Without a folder every operation fails with the store's own text.
  return std::make_shared<KeyringTokenStore>(std::make_shared<FileSecretBackend>(folder));
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto timers = registry.try_get<host::TimerService>();
  if (!timers) return;
  auto bus = registry.try_get<host::EventBus>();
  // The emitter shares ownership of the bus and tests it, so without an EventBus window events are
  // dropped quietly.
  auto state = std::make_shared<BridgeState>(make_bridge_state(
      open_token_store(env), *timers, [bus](std::string_view event, const kelvo::Json& payload) {
        if (bus) bus->emit(std::string(event), payload);
      }));
  registry.manage(state->event_hub);
  registry.manage(state);
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  auto state = registry.try_get<BridgeState>();
  if (!state) return;
  // The detached thread may outlive this call, so it owns a reference to the store. For another
  // kind of token store the cast gives null and nothing is loaded.
  std::thread([store = std::dynamic_pointer_cast<KeyringTokenStore>(state->token_store)] {
    if (store) store->load_paired_from_backend();
  }).detach();
  // Set before the server opens, so the first companion already finds an emitter in place.
  state->event_hub->set_emitter(
      event_bridge::hub_emitter<BrowserEvent>(registry, event_bridge::kBrowserEventName));

  BridgeServer::Options options;
  options.version = KELVO_APP_VERSION;
  const auto ports = env.variable("KELVO_BROWSER_BRIDGE_PORTS");
  if (!ports.empty()) {
    auto range = parse_port_range(ports);
    // Malformed text ends the start; the default ports are not tried instead.
    if (!range) {
      log_error(kStartupSource, "failed to start browser bridge: bad KELVO_BROWSER_BRIDGE_PORTS " +
                                    std::string(ports));
      return;
    }
    options.ports = *range;
  }
  auto server = BridgeServer::start(*state, std::move(options));
  if (!server) {
    log_error(kStartupSource, "failed to start browser bridge: " + server.error());
    return;
  }
  // Read now, because the handle below takes the server over.
  const auto port = (*server)->port();
  log_info(kStartupSource, "browser bridge listening on 127.0.0.1:" + std::to_string(port));
  event_bridge::bridge_emit(registry, "browser:bridge-ready", kelvo::Json{{"port", port}});
  registry.manage(std::make_shared<ServerHandle>(std::move(*server)));
}

}  // namespace kelvo::browser_bridge
