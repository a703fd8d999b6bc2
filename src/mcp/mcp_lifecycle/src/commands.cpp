// The MCP client's commands: servers installed, tested, turned on and off,
// listed with their live state, uninstalled; tool calls through the permission gate;
// stored decisions, the strict-mode switch and the audit log.

#include <chrono>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/user_home.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/mcp_lifecycle/commands.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"
#include "kelvo/mcp_lifecycle/permissions.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::mcp_lifecycle {

namespace {

using mcp_lifecycle::McpState;
using platform::KeystoreState;
using storage::DataStore;
namespace permissions = storage::mcp_permissions;

struct McpServerIdArgs {
  std::string server_id;
};
KELVO_FIELDS(McpServerIdArgs, server_id);

struct McpOptionalServerArgs {
  std::optional<std::string> server_id;
};
KELVO_FIELDS(McpOptionalServerArgs, server_id);

struct McpEnabledArgs {
  std::string server_id;
  bool enabled = false;
};
KELVO_FIELDS(McpEnabledArgs, server_id, enabled);

// Carries the switch on its own, since strict mode is stored for the whole client and not for one
// server.
struct McpStrictModeArgs {
  bool enabled = false;
};
KELVO_FIELDS(McpStrictModeArgs, enabled);

// The three ids together name one stored decision, and reading and deleting a decision take the
// same key.
struct McpPermissionKeyArgs {
  std::string server_id;
  std::string tool_id;
  std::string agent_id;
};
KELVO_FIELDS(McpPermissionKeyArgs, server_id, tool_id, agent_id);

// The permission key plus the decision as plain text; it stays unchecked until mcp_set_permission
// turns it into a decision value.
struct McpSetPermissionArgs {
  std::string server_id;
  std::string tool_id;
  std::string agent_id;
  std::string decision;
};
KELVO_FIELDS(McpSetPermissionArgs, server_id, tool_id, agent_id, decision);

// Both fields may be left out: an absent server_id is handed to the audit query as it is, and an
// absent limit becomes 100 rows.
struct McpAuditArgs {
  std::optional<std::string> server_id;
  std::optional<std::uint32_t> limit;
};
KELVO_FIELDS(McpAuditArgs, server_id, limit);

// Shared by install and test. The input stays raw JSON here, so that install_input_from_json does
// the checking and words the faults field by field.
struct McpInstallArgs {
  kelvo::Json input;
};
KELVO_FIELDS(McpInstallArgs, input);

// The agent_id may be absent and reaches the gate that way. The args are passed on as raw JSON,
// because their shape belongs to the tool being called and nothing here checks them.
struct McpInvokeArgs {
  std::string server_id;
  std::string tool_id;
  std::optional<std::string> agent_id;
  kelvo::Json args;
};
KELVO_FIELDS(McpInvokeArgs, server_id, tool_id, agent_id, args);

// The document arrives as text rather than as nested JSON, so a syntax fault in what the user
// pasted comes back as a validation error from the parser.
struct McpParseConfigArgs {
  std::string json;
};
KELVO_FIELDS(McpParseConfigArgs, json);

// Gathers what the lifecycle functions need into one value that a coroutine can keep as its own
// copy. The store, the state, the tool registry and the runtime manager are bare pointers: callers
// must hold the store and the state for as long as the services are used, and the last two rest on
// the application's managed state. Those two are null when nothing of their type is managed, and
// the lifecycle code tests the registry pointer before using it.
mcp_lifecycle::McpServices mcp_services_of(ipc::Call& call, const DataStore& data,
                                           const KeystoreState& keys, McpState& state) {
  mcp_lifecycle::McpServices services{
      &data,
      {},
      &state,
      call.managed_state().try_get<agent_tools::ToolRegistry>().get(),
      call.managed_state().try_get<runtimes::RuntimeManager>().get()};
  // The key bytes are copied into the services, so a suspended operation does not read them
  // through the keystore reference again.
  std::copy(keys.data_key().bytes().begin(), keys.data_key().bytes().end(),
            services.data_key.begin());
  return services;
}

// The wall clock in whole milliseconds; 0 before the epoch.
std::int64_t mcp_now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The reply form of one stored decision, with the decision written in the same text form that
// mcp_get_permission returns.
kelvo::Json permission_json(const permissions::PermissionRow& row) {
  kelvo::Json out = kelvo::Json::object();
  out["serverId"] = row.server_id;
  out["toolId"] = row.tool_id;
  out["agentId"] = row.agent_id;
  out["decision"] = permissions::to_string(row.decision);
  out["setAt"] = row.set_at;
  return out;
}

// A sealed summary opened for display; one that does not open shows as stored.
std::string opened_summary(const std::string& stored, storage::crypto::cipher::DataKeyView key) {
  if (!std::string_view(stored).starts_with(storage::crypto::cipher::kPrefix)) return stored;
  auto plain = storage::crypto::cipher::decrypt(stored, key);
  return plain ? *plain : stored;
}

// Runs as a blocking command because the listing reads the store on the calling thread.
Expected<kelvo::Json, AppError> mcp_list_servers(ipc::Call& call, DataStore& data,
                                                 KeystoreState& keys, McpState& state) {
  return mcp_lifecycle::list_servers_with_status(mcp_services_of(call, data, keys, state));
}

// Asks the supervisor for the tools and does not read the store. A supervisor error is flattened
// to its display text inside an Other error.
Expected<kelvo::Json, AppError> mcp_list_server_tools(const McpServerIdArgs& args,
                                                      McpState& state) {
  auto tools = state.supervisor->list_tools(args.server_id);
  if (!tools) return Unexpected(AppError::other(tools.error().display()));
  return kelvo::Json(*tools);
}

// The arguments and the shared pointers are taken by value so that they live in this coroutine's
// frame. They keep the store and the state alive while the inner operation, which has only bare
// pointers to them, is suspended. The call reference is used just to build the services, before
// the first suspension.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> mcp_set_server_enabled(
    ipc::Call& call, McpEnabledArgs args, std::shared_ptr<DataStore> data,
    std::shared_ptr<KeystoreState> keys, std::shared_ptr<McpState> state) {
  auto setting = mcp_lifecycle::set_server_enabled(mcp_services_of(call, *data, *keys, *state),
                                                   std::move(args.server_id), args.enabled);
  auto set = co_await std::move(setting);
  co_return set;
}

// Malformed input is answered before any services are built. A success reply has two forms: the
// summary of the installed server, or a request to download a runtime first, in which case nothing
// has been installed yet.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> mcp_install_server(
    ipc::Call& call, McpInstallArgs args, std::shared_ptr<DataStore> data,
    std::shared_ptr<KeystoreState> keys, std::shared_ptr<McpState> state) {
  auto input = mcp_lifecycle::install_input_from_json(args.input);
  if (!input) co_return Unexpected(std::move(input).error());
  auto installing =
      mcp_lifecycle::install_server(mcp_services_of(call, *data, *keys, *state), std::move(*input));
  auto installed = co_await std::move(installing);
  co_return installed;
}

// Takes the same input as an install and checks it in full, so id and displayName must be present
// even though just the transport is used. A server that cannot be reached is still a successful
// reply, with the reason in its error member; an error reply here means the input was malformed.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> mcp_test_server(
    ipc::Call& call, McpInstallArgs args, std::shared_ptr<DataStore> data,
    std::shared_ptr<KeystoreState> keys, std::shared_ptr<McpState> state) {
  auto input = mcp_lifecycle::install_input_from_json(args.input);
  if (!input) co_return Unexpected(std::move(input).error());
  auto testing = mcp_lifecycle::test_server(mcp_services_of(call, *data, *keys, *state),
                                            std::move(input->transport));
  auto tested = co_await std::move(testing);
  co_return tested;
}

// The operation has no value of its own to return, so success is answered with JSON null.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> mcp_uninstall_server(
    ipc::Call& call, McpServerIdArgs args, std::shared_ptr<DataStore> data,
    std::shared_ptr<KeystoreState> keys, std::shared_ptr<McpState> state) {
  auto removing = mcp_lifecycle::uninstall_server(mcp_services_of(call, *data, *keys, *state),
                                                  std::move(args.server_id));
  auto removed = co_await std::move(removing);
  if (!removed) co_return Unexpected(std::move(removed).error());
  co_return kelvo::Json(nullptr);
}

// Sends the call through the permission gate instead of straight to the lifecycle supervisor. The
// services hold bare pointers to the store, the gate, the clock and the audit writer, and the
// shared pointers in this frame keep their owners alive until the call is over. The audit pointer
// is null when no data store was managed as the client was set up.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> mcp_invoke_tool(
    McpInvokeArgs args, std::shared_ptr<DataStore> data, std::shared_ptr<KeystoreState> keys,
    std::shared_ptr<McpState> state, std::shared_ptr<mcp_tool_adapter::McpSupervisor> gate) {
  mcp_tool_adapter::McpGateServices services{data.get(),         gate.get(), state->blocking,
                                             state->clock.get(), {},         state->audit.get()};
  std::copy(keys->data_key().bytes().begin(), keys->data_key().bytes().end(),
            services.data_key.begin());
  auto invoking = mcp_tool_adapter::invoke_mcp_tool(services, std::move(args.server_id),
                                                    std::move(args.tool_id),
                                                    std::move(args.agent_id), std::move(args.args));
  auto invoked = co_await std::move(invoking);
  co_return invoked;
}

// Turns each row into its reply form in the order the query gave them; no rows gives an empty
// array, not null.
Expected<kelvo::Json, AppError> mcp_list_permissions(const McpOptionalServerArgs& args,
                                                     DataStore& data) {
  auto rows = mcp::list_permissions(data, args.server_id);
  if (!rows) return Unexpected(rows.error());
  kelvo::Json out = kelvo::Json::array();
  for (const auto& row : *rows) out.push_back(permission_json(row));
  return out;
}

// Has three outcomes: a storage error, null when no decision is stored for the key, or the
// decision's text. A caller must therefore read null as "not decided" and not as a refusal.
Expected<kelvo::Json, AppError> mcp_get_permission(const McpPermissionKeyArgs& args,
                                                   DataStore& data) {
  auto row = mcp::get_permission(data, args.server_id, args.tool_id, args.agent_id);
  if (!row) return Unexpected(row.error());
  if (!*row) return kelvo::Json(nullptr);
  return kelvo::Json(permissions::to_string((*row)->decision));
}

// The text is turned into a decision before the store is touched, so an unknown word is a
// validation error and leaves any earlier decision as it was.
Expected<kelvo::Json, AppError> mcp_set_permission(const McpSetPermissionArgs& args,
                                                   DataStore& data) {
  auto decision = permissions::decision_from_str(args.decision);
  if (!decision) return Unexpected(AppError::validation("invalid decision: " + args.decision));
  // The time of the decision is taken from this process's clock; the caller has no field for it.
  auto stored = mcp::set_permission(
      data, {args.server_id, args.tool_id, args.agent_id, *decision, mcp_now_millis()});
  if (!stored) return Unexpected(stored.error());
  return kelvo::Json(nullptr);
}

Expected<kelvo::Json, AppError> mcp_delete_permission(const McpPermissionKeyArgs& args,
                                                      DataStore& data) {
  auto deleted = mcp::delete_permission(data, args.server_id, args.tool_id, args.agent_id);
  if (!deleted) return Unexpected(deleted.error());
  return kelvo::Json(nullptr);
}

Expected<kelvo::Json, AppError> mcp_set_strict_mode(const McpStrictModeArgs& args,
                                                    DataStore& data) {
  auto stored = mcp::set_strict_mode(data, args.enabled);
  if (!stored) return Unexpected(stored.error());
  return kelvo::Json(nullptr);
}

// Returns a plain bool rather than JSON, and a storage error passes through unchanged instead of
// being read as off.
Expected<bool, AppError> mcp_get_strict_mode(DataStore& data) { return mcp::strict_mode(data); }

// Lists recent calls with their summaries opened for display. It may block twice, first on the
// audit writer and then on the store, which is why it is registered as a blocking command.
Expected<kelvo::Json, AppError> mcp_list_audit(const McpAuditArgs& args, DataStore& data,
                                               KeystoreState& keys, McpState& state) {
  state.wait_audit_written();  // a call's row is listed by the next listing
  // The default applies just when the limit is absent: no limit asks for 100 rows, while a limit
  // of 20 asks for 20.
  auto rows = mcp::list_recent_audit(data, args.server_id, args.limit.value_or(100));
  if (!rows) return Unexpected(rows.error());
  const auto key = keys.data_key().bytes();
  kelvo::Json out = kelvo::Json::array();
  for (const auto& [id, row] : *rows) {
    kelvo::Json entry = kelvo::Json::object();
    entry["id"] = id;
    entry["serverId"] = row.server_id;
    entry["toolId"] = row.tool_id;
    // Absent optional values are written as explicit nulls, so an entry has the same members
    // whether or not an agent or an error was recorded.
    entry["agentId"] = row.agent_id ? kelvo::Json(*row.agent_id) : kelvo::Json(nullptr);
    entry["calledAt"] = row.called_at;
    entry["success"] = row.success;
    entry["errorSummary"] = row.error_summary ? kelvo::Json(opened_summary(*row.error_summary, key))
                                              : kelvo::Json(nullptr);
    entry["argsSummary"] = opened_summary(row.args_summary, key);
    out.push_back(std::move(entry));
  }
  return out;
}

// Parsing only: nothing is stored.
Expected<kelvo::Json, AppError> mcp_parse_config_json(const McpParseConfigArgs& args) {
  auto servers = mcp_lifecycle::parse_mcp_config_json(args.json);
  if (!servers) return Unexpected(std::move(servers).error());
  return kelvo::Json(*servers);
}

// Never an error reply: what cannot be read or parsed is left out.
boost::asio::awaitable<kelvo::Json> mcp_detect_existing_configs(
    std::shared_ptr<host::UserHome> home, std::shared_ptr<McpState> state) {
  // The files are read on the blocking pool. The lambda holds its own share of the home value, so
  // the value outlives this frame if need be, and an exception from the work becomes an empty
  // array.
  auto detecting = host::await_blocking(
      *state->blocking, [home]() { return mcp_lifecycle::detect_existing_configs(home->path); },
      [](const std::exception&) { return kelvo::Json::array(); });
  co_return co_await std::move(detecting);
}

}  // namespace

// The names on the left are what the client calls; the handlers sit in an unnamed namespace and
// are reached from outside through this table. The mode must suit the handler: the coroutines are
// Async, the plain functions that use the store or the supervisor are Blocking, and the one that
// just parses text in memory is Sync. A handler that begins to read the store must not stay Sync.
const ipc::CommandSet kMcpCommands = {
    {"mcp_list_servers", ipc::Blocking, ipc::bind<&mcp_list_servers>},
    {"mcp_list_server_tools", ipc::Blocking, ipc::bind<&mcp_list_server_tools>},
    {"mcp_set_server_enabled", ipc::Async, ipc::bind<&mcp_set_server_enabled>},
    {"mcp_install_server", ipc::Async, ipc::bind<&mcp_install_server>},
    {"mcp_test_server", ipc::Async, ipc::bind<&mcp_test_server>},
    {"mcp_uninstall_server", ipc::Async, ipc::bind<&mcp_uninstall_server>},
    {"mcp_invoke_tool", ipc::Async, ipc::bind<&mcp_invoke_tool>},
    {"mcp_list_permissions", ipc::Blocking, ipc::bind<&mcp_list_permissions>},
    {"mcp_get_permission", ipc::Blocking, ipc::bind<&mcp_get_permission>},
    {"mcp_set_permission", ipc::Blocking, ipc::bind<&mcp_set_permission>},
    {"mcp_delete_permission", ipc::Blocking, ipc::bind<&mcp_delete_permission>},
    {"mcp_set_strict_mode", ipc::Blocking, ipc::bind<&mcp_set_strict_mode>},
    {"mcp_get_strict_mode", ipc::Blocking, ipc::bind<&mcp_get_strict_mode>},
    {"mcp_list_audit", ipc::Blocking, ipc::bind<&mcp_list_audit>},
    {"mcp_parse_config_json", ipc::Sync, ipc::bind<&mcp_parse_config_json>},
    {"mcp_detect_existing_configs", ipc::Async, ipc::bind<&mcp_detect_existing_configs>},
};

}  // namespace kelvo::mcp_lifecycle
