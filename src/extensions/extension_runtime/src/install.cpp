/*
 * Sets up the extension runtime in two steps: install registers the manager and its worker frames,
 * and start later finds that manager in the registry and gives it a one-second ticker.
 */
#include "kelvo/extension_runtime/extension_runtime.h"
#include "kelvo/extension_runtime/mount_protocol.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_runtime {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto manager = std::make_shared<ExtensionRuntimeManager>(env.clock);
  registry.manage(manager);
  install_worker_frames(registry, std::move(manager));
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  // Without a registered manager this does nothing, so install has to run first.
  if (auto manager = registry.try_get<ExtensionRuntimeManager>())
    spawn_ticker(registry, std::move(manager), std::chrono::seconds(1));
}

}  // namespace kelvo::extension_runtime
