#include "kelvo/agent_runner/run_host.h"

#include <algorithm>

#include "kelvo/agent_runner/agent_runner.h"
#include "kelvo/ai_cli/cli_agents.h"
#include "kelvo/ai_providers/provider_endpoints.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/mcp_tool_adapter/audit_writer.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/templating/templating.h"

namespace kelvo::agent_runner {

namespace {

// Used when no MCP supervisor is registered, so callers need no null check: a tool call fails with
// an ordinary transport error.
class NoMcpServers final : public mcp_tool_adapter::McpSupervisor {
 public:
  boost::asio::awaitable<Expected<mcp_tool_adapter::McpCallResult, std::string>> call_tool(
      std::string server_id, std::string, kelvo::Json) override {
    co_return Unexpected("transport error: server " + server_id + " not connected");
  }
};

template <class S>
Expected<std::shared_ptr<S>, AppError> needed(const host::ManagedState& state,
                                              std::string_view name) {
  // The name is used only in the message, so a missing service is reported in words and not by its
  // C++ type.
  if (auto found = state.try_get<S>()) return found;
  return Unexpected(AppError::other("agent runs need the " + std::string(name) + " service"));
}

}  // namespace

// The initialisers only borrow the blocking pool, so the environment's pool must outlive this
// host.
AgentRunHost::AgentRunHost(const host::InstallEnv& env)
    : data_dir(env.paths.data_dir),
      clock(env.clock),
      blocking(&env.blocking),
      no_tools(std::make_shared<agent_tools::ToolRegistry>()),
      no_servers(std::make_shared<NoMcpServers>()) {
  // The public services unless the environment points elsewhere (tests name
  // a loopback server and its certificate), as the model listing does.
  transport.services = ai_providers::endpoints_from_variables(env.variables);
  transport.trust_anchor_pem = env.variable("KELVO_AI_TRUST_ANCHOR_PEM");
  // Shared by every run, since each copy of the transport carries the same pointer.
  transport.reactor = std::make_shared<platform::ProcessReactor>();
  transport.blocking = blocking;
}

Expected<PreparedRun, AppError> prepare_run(const host::ManagedState& state, RunKey key,
                                            EventSender channel,
                                            std::function<void()> announce_agents_changed) {
  // All four required services are looked up before anything is built, so a failure leaves no
  // half-made run behind.
  auto run_host = needed<AgentRunHost>(state, "run host");
  if (!run_host) return Unexpected(std::move(run_host).error());
  auto runs = needed<AgentRunnerState>(state, "run registry");
  if (!runs) return Unexpected(std::move(runs).error());
  auto store = needed<storage::DataStore>(state, "data store");
  if (!store) return Unexpected(std::move(store).error());
  auto keys = needed<platform::KeystoreState>(state, "key store");
  if (!keys) return Unexpected(std::move(keys).error());
  const auto& host = **run_host;

  PreparedRun run;
  // The run keeps shared ownership of the store, clock and supervisor, because the services and
  // the permission gate below get bare pointers to them. Those must not be used after the owners
  // are released.
  run.store = *store;
  run.clock = host.clock;
  run.supervisor = state.try_get<mcp_tool_adapter::McpSupervisor>();
  if (!run.supervisor) run.supervisor = host.no_servers;
  run.audit = state.try_get<mcp_tool_adapter::AuditWriter>();

  auto& services = run.services;
  services.store = run.store.get();
  services.registry = state.try_get<agent_tools::ToolRegistry>();
  if (!services.registry) services.registry = host.no_tools;
  const auto key_bytes = (*keys)->data_key().bytes();
  // The key bytes are copied, so the run does not depend on the key store's buffer. The permission
  // gate below receives this copy, which must therefore be filled first.
  std::copy(key_bytes.begin(), key_bytes.end(), services.data_key.begin());
  services.clock = run.clock.get();
  services.blocking = host.blocking;
  // Captures its own copy of the transport, so the function does not refer back to the host.
  services.stream_turn = [transport = host.transport](ai::ChatTurnInputs inputs,
                                                      ai_types::ChatEventSink sink) {
    return ai::ai_stream_chat_impl(transport, std::move(inputs), std::move(sink));
  };
  // The kind is normalised to an engine name first, as the lookup works on engines;
  // resolve_provider_config calls this for CLI providers.
  services.find_cli_binary = [](std::string_view kind, const std::optional<std::string>& path) {
    return ai_cli::resolve_cli_binary(ai_cli::normalize_engine(kind), path);
  };
  services.runner_state = *runs;
  // A prompt's placeholders (and the web search hint's date) read the program's own sources.
  services.template_sources = templating::system_sources(state);

  auto runtime = std::make_shared<WebViewToolRuntime>();
  // Copied here because the same key is moved into the run's place at the end.
  runtime->key = key;
  runtime->runner_state = *runs;
  runtime->channel = std::move(channel);
  runtime->gate = {run.store.get(), run.supervisor.get(), host.blocking,
                   run.clock.get(), services.data_key,    run.audit.get()};
  // Tool calls and turns start from the same limits; a later change to services.limits does not
  // reach this copy.
  runtime->limits = services.limits;

  run.place =
      RunPlace{std::move(key), host.data_dir, std::move(runtime),
               std::move(announce_agents_changed), state.try_get<AgentResponseCache>().get()};
  return run;
}

}  // namespace kelvo::agent_runner
