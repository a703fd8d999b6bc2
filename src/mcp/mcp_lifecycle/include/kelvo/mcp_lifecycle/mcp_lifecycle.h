#pragma once
// The MCP client as the application runs it: the managed supervisor and its
// transports, turning stored servers on and off in step with the tool
// registry, the start-up seed, the status forwarder and the server listing.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_manifest/manifest.h"
#include "kelvo/mcp/supervisor.h"
#include "kelvo/mcp_tool_adapter/audit_writer.h"
#include "kelvo/mcp_tool_adapter/mcp_tool_adapter.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/mcp.h"

namespace kelvo::agent_tools {
class ToolRegistry;
}
namespace kelvo::host {
class CoroutineSpawner;
class ManagedState;
class TaskExecutor;
class TimerService;
struct InstallEnv;
}  // namespace kelvo::host
namespace kelvo::platform {
class ProcessReactor;
}
namespace kelvo::runtimes {
class RuntimeManager;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::mcp_lifecycle {

inline constexpr std::chrono::seconds kEnableWait{10};
inline constexpr std::string_view kStatusChangedEvent = "mcp:status_changed";

using DataKeyBytes = std::array<std::uint8_t, storage::crypto::cipher::kKeySize>;

// Managed: what the MCP commands, the seed and the agent runner share.
struct McpState {
  std::shared_ptr<platform::ProcessReactor> reactor;
  std::shared_ptr<mcp::McpSupervisor> supervisor;
  std::shared_ptr<host::TimerService> timers;
  host::TaskExecutor* blocking = nullptr;
  host::CoroutineSpawner* tasks = nullptr;
  std::shared_ptr<const Clock> clock;
  // Whether a managed runtime ("bun", "uv") is installed.
  std::function<bool(const std::string&)> runtime_installed;
  // Commits the tool calls' audit rows; absent without a database.
  std::shared_ptr<mcp_tool_adapter::AuditWriter> audit;
  // Before audit rows are read or deleted: every row queued until now is in
  // the table. Blocking.
  void wait_audit_written() const;

  // Servers the seed could not start: listed as failed, not starting.
  void mark_skipped(const std::string& id);
  void clear_skipped(const std::string& id);
  bool skipped(const std::string& id) const;

 private:
  mutable std::mutex skipped_mutex_;
  std::set<std::string> skipped_;
};

// The tool gate's view of the supervisor.
class SupervisorGate final : public mcp_tool_adapter::McpSupervisor {
 public:
  explicit SupervisorGate(std::shared_ptr<mcp::McpSupervisor> supervisor)
      : supervisor_(std::move(supervisor)) {}
  boost::asio::awaitable<Expected<mcp_tool_adapter::McpCallResult, std::string>> call_tool(
      std::string server_id, std::string tool_name, kelvo::Json arguments) override;

 private:
  std::shared_ptr<mcp::McpSupervisor> supervisor_;
};

// One ManifestTool per descriptor, its name as its id, its schema as its parameters.
std::vector<extension_manifest::ManifestTool> descriptors_from_mcp_tools(
    std::vector<mcp::McpToolDescriptor> tools);
// The spec a stored row describes; a row that does not describe one is an
// Other error naming the server.
Expected<mcp::McpTransportSpec, AppError> transport_from_row(
    const storage::mcp_servers::McpServerRow& row);

// What one MCP operation works with; `tools` may be absent (no registry yet),
// and `runtimes` too (then no managed runtime is installed or sized).
struct McpServices {
  const storage::DataStore* store = nullptr;
  DataKeyBytes data_key{};
  McpState* state = nullptr;
  agent_tools::ToolRegistry* tools = nullptr;
  runtimes::RuntimeManager* runtimes = nullptr;
};

// Every stored row with its live status and tool count: a disabled row
// "disabled" with 0, an enabled one as the supervisor has it ("starting"
// before it was asked, "failed" when the seed skipped it). Blocking.
Expected<kelvo::Json, AppError> list_servers_with_status(const McpServices& services);

// Turns a stored server on (connected within 10 s, its tools registered,
// its flag set; a failure undoes what it started) or off, and records it as
// a consumer of the managed runtime it runs on, or forgets it. Replies true,
// or {"kind":"needsRuntime","name","sizeBytes"} when turning on needs a
// runtime that is not installed (nothing changed).
boost::asio::awaitable<Expected<kelvo::Json, AppError>> set_server_enabled(McpServices services,
                                                                           std::string id,
                                                                           bool enabled);
// Stops the server, drops its tools, deletes its row, audit and decisions in
// one transaction, and forgets it as its runtime's consumer.
boost::asio::awaitable<Expected<void, AppError>> uninstall_server(McpServices services,
                                                                  std::string id);

// Starts every enabled stored server, each in a task of its own, and files
// its tools; problems are logged and the server skipped.
boost::asio::awaitable<void> seed_enabled_servers(McpServices services);

// Emits each status event; after falling behind, every server's current
// status, then goes on. It holds the supervisor weakly: the supervisor owns
// the channel it waits on, and its going ends the wait.
boost::asio::awaitable<void> forward_status(host::Broadcast<mcp::StatusEvent>::Receiver receiver,
                                            std::weak_ptr<mcp::McpSupervisor> supervisor,
                                            std::function<void(const kelvo::Json&)> emit);

// A server definition as the settings page sends it.
struct McpServerInstallInput {
  std::string id;
  std::string display_name;
  std::optional<std::string> description;
  mcp::McpTransportSpec transport;
};
// {"id","displayName","description","transport"}: keys exact, each once, of their types.
Expected<McpServerInstallInput, AppError> install_input_from_json(const kelvo::Json& value);
storage::mcp_servers::McpServerRow input_to_row(const McpServerInstallInput& input, bool enabled,
                                                std::int64_t now);

// Probes the definition on a connection of its own: {"toolsCount","error"}.
boost::asio::awaitable<kelvo::Json> test_server(McpServices services, mcp::McpTransportSpec spec);
// Probes, checks the tool names, stores the row (dropping decisions and
// audit left under the id), starts supervision and files the tools; a
// failure after the insert removes what it made; records the server as its
// runtime's consumer. Replies the summary, or
// {"kind":"needsRuntime","name","sizeBytes"} when the command needs a
// managed runtime that is not installed (nothing changed).
boost::asio::awaitable<Expected<kelvo::Json, AppError>> install_server(McpServices services,
                                                                       McpServerInstallInput input);

// {"id","displayName","description" (null when none),"transport"}.
void to_json(kelvo::Json& out, const McpServerInstallInput& input);

// Another client's configuration document: the top-level "mcpServers"
// object, entries in ascending byte order of their names, a text "url"
// before a text "command", values that are not texts dropped; the first bad
// entry fails the whole document.
Expected<std::vector<McpServerInstallInput>, AppError> parse_mcp_servers_from_value(
    const kelvo::Json& root);
// Pasted text: it must be an object with a member "mcpServers".
Expected<std::vector<McpServerInstallInput>, AppError> parse_mcp_config_json(std::string_view text);
// Another application's file: a document without usable servers is empty.
Expected<std::vector<McpServerInstallInput>, AppError> parse_mcp_config_json_lenient(
    std::string_view text);
// The five applications' files under `home`, labelled, in a fixed order.
std::vector<std::pair<std::string, std::filesystem::path>> config_paths_for_platform(
    const std::filesystem::path& home);
// [{"source","path","servers"}] for each of those files that reads and holds
// servers; a file that does not parse is logged and skipped, an unreadable
// one skipped silently. Blocking reads.
kelvo::Json detect_existing_configs(const std::optional<std::filesystem::path>& home);

void install(host::ManagedState& registry, const host::InstallEnv& env);
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::mcp_lifecycle
