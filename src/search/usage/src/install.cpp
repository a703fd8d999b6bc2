#include "kelvo/base/log.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/usage/report.h"
#include "kelvo/usage/usage.h"

namespace kelvo::usage {

Expected<void, std::string> init_usage(host::ManagedState& registry, const host::InstallEnv& env) {
  // The updater's install-origin snapshot goes here, first: it reads whether
  // "usage.db" exists before this step creates it.
  if (registry.try_get<UsageState>()) return {};
  // The open creates the data directory too; a file in its way fails it.
  auto store = UsageState::open((env.paths.data_dir / "usage.db").string(), env.clock);
  if (!store) {
    log_warn("usage", "Failed to open on-disk usage.db: " + store.error() +
                          "; falling back to in-memory usage state");
    store = UsageState::in_memory(env.clock);
    if (!store) return Unexpected(std::move(store).error());
  }
  registry.manage(std::move(*store));
  return {};
}

Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env) {
  if (auto usage = init_usage(registry, env); !usage) return usage;
  install_reporter(registry, env);
  return {};
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  check_unsent_usage_day(registry, env);
}

}  // namespace kelvo::usage
