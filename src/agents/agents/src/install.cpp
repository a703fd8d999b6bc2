#include "exported_types.h"
#include "kelvo/agents/agents.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::agents {

Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv&) {
  auto store = registry.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("init agents store: the main database is not open"));
  std::shared_ptr<const Clock> clock;
  if (auto timers = registry.try_get<host::TimerService>()) {
    clock = std::shared_ptr<const Clock>(timers, &timers->clock());
  } else {
    clock = std::make_shared<SystemClock>();
  }
  registry.manage(std::make_shared<AgentsStore>(*store, std::move(clock)));
  registry.manage(std::make_shared<AgentResponseCache>());
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_agents_types(*catalogue);
  return {};
}

}  // namespace kelvo::agents
