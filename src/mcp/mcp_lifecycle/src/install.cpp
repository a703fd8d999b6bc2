/*
 * Wires the MCP client into the application and sets it going. The first step builds the process
 * reactor, the transport factory and the supervisor, and files the client state, the permission
 * gate and, where there is a data store, the audit writer in the managed state. The second step
 * fetches that state again and spawns two background jobs: one forwards status changes to the
 * event bus, the other starts the stored servers that are turned on. The steps must run in that
 * order, and the timer service, runtime resolver and data store must be managed before the first,
 * which looks them up once.
 */
#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/app_state/app_runtime_resolver.h"
#include "kelvo/base/log.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/mcp/http_transport.h"
#include "kelvo/mcp/stdio_transport.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::mcp_lifecycle {

namespace {

// The application's runtime resolver, which answers once start-up handed it the application.
class AppResolverBridge final : public mcp::RuntimeResolver {
 public:
  explicit AppResolverBridge(std::shared_ptr<app_state::AppRuntimeResolver> resolver)
      : resolver_(std::move(resolver)) {}
  // With no resolver managed, the answer is "no path", so the runtime counts as not installed.
  std::optional<std::filesystem::path> resolve(const std::string& runtime) const override {
    return resolver_ ? resolver_->resolve(runtime) : std::nullopt;
  }

 private:
  std::shared_ptr<app_state::AppRuntimeResolver> resolver_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  // On this early return no state is managed, and start then finds none and does nothing.
  auto timers = registry.try_get<host::TimerService>();
  if (!timers) {
    log_warn("mcp", "no timer service: the MCP client is not available");
    return;
  }
  auto resolver =
      std::make_shared<AppResolverBridge>(registry.try_get<app_state::AppRuntimeResolver>());
  auto state = std::make_shared<McpState>();
  state->reactor = std::make_shared<platform::ProcessReactor>();
  auto factory = std::make_shared<mcp::MultiTransportFactory>(
      std::make_shared<mcp::StdioTransportFactory>(state->reactor, resolver),
      std::make_shared<mcp::HttpTransportFactory>(
          std::make_shared<platform::HttpConnectionPool>(mcp::kMcpConnectionPoolLimits)));
  state->timers = timers;
  state->supervisor = std::make_shared<mcp::McpSupervisor>(std::move(factory), mcp::RestartPolicy{},
                                                           *timers, env.coroutines);
  // Bare addresses: the blocking pool and the spawner must outlive the state.
  state->blocking = &env.blocking;
  state->tasks = &env.coroutines;
  state->clock = env.clock;
  // Shares the resolver given to the stdio factory, so the seed's check and the launch ask the
  // same source.
  state->runtime_installed = [resolver](const std::string& runtime) {
    return resolver->resolve(runtime).has_value();
  };
  // Filed under the gate's interface type, which is the type mcp_invoke_tool takes.
  registry.manage(std::shared_ptr<mcp_tool_adapter::McpSupervisor>(
      std::make_shared<SupervisorGate>(state->supervisor)));
  // Managed on its own too, for the agent runner's calls through the gate.
  if (auto store = registry.try_get<storage::DataStore>()) {
    state->audit = std::make_shared<mcp_tool_adapter::AuditWriter>(*store);
    registry.manage(state->audit);
  }
  // Moved in last, because the lines above still write through this pointer.
  registry.manage(std::move(state));
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  auto state = registry.try_get<McpState>();
  if (!state) return;
  // Subscribed before the seed, so no status change of its servers is lost.
  auto bus = registry.try_get<host::EventBus>();
  // Without an event bus the events are received and dropped. The forwarder runs even when the
  // seed below is skipped.
  env.coroutines.spawn(forward_status(state->supervisor->subscribe_status(), state->supervisor,
                                      [bus](const kelvo::Json& event) {
                                        if (bus) bus->emit(std::string(kStatusChangedEvent), event);
                                      }));
  auto store = registry.try_get<storage::DataStore>();
  auto keys = registry.try_get<platform::KeystoreState>();
  if (!store || !keys) {
    log_warn("mcp", "[mcp seed] DataStore not managed — skipping seed");
    return;
  }
  // The runtime manager is left null; the seed asks state.runtime_installed instead.
  McpServices services{
      store.get(), {}, state.get(), registry.try_get<agent_tools::ToolRegistry>().get()};
  std::copy(keys->data_key().bytes().begin(), keys->data_key().bytes().end(),
            services.data_key.begin());
  env.coroutines.spawn(seed_enabled_servers(services));
}

}  // namespace kelvo::mcp_lifecycle
