/*
 * Registers the walkthrough state, then one service object under two types: its own for the
 * commands, and WalkthroughHooks for the search index. The data store and usage state are looked
 * up once, so they must be registered earlier.
 */
#include "kelvo/host/managed_state.h"
#include "kelvo/usage/usage.h"
#include "kelvo/walkthrough/walkthrough.h"
#include "service.h"

namespace kelvo::walkthrough {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto state = std::make_shared<WalkthroughState>();
  registry.manage(state);
  auto data = registry.try_get<storage::DataStore>();
  auto usage = registry.try_get<usage::UsageState>();
  // Without either the commands are refused and the notices do nothing.
  if (!data || !usage) return;
  auto service = std::make_shared<WalkthroughService>(*data, std::move(usage), state, env.clock);
  registry.manage(service);
  registry.manage<search_engine::WalkthroughHooks>(service);
}

}  // namespace kelvo::walkthrough
