#pragma once
// One call of one MCP server's tool on behalf of an agent, behind the
// permission gate: no call without a stored decision for (server, exact tool
// name, agent), allow_once used up by the call that reads it, never refused
// with an audit row. Every call past the gate leaves an audit row whose
// arguments summary is masked, redacted, cut and sealed.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/crypto/cipher.h"

namespace kelvo::host {
class TaskExecutor;
}
namespace kelvo::storage {
class DataStore;
}

namespace kelvo::mcp_tool_adapter {

class AuditWriter;

struct McpCallResult {
  kelvo::Json content;
  bool is_error = false;
};

// The shared supervisor of MCP server connections; the MCP client supplies
// the real one. A failure is the client error's display text ("transport
// error: server x not connected", "rpc error 3: ..."). An abandoned call
// (its task cancelled) leaves the server's late reply to the client.
class McpSupervisor {
 public:
  virtual ~McpSupervisor() = default;
  virtual boost::asio::awaitable<Expected<McpCallResult, std::string>> call_tool(
      std::string server_id, std::string tool_name, kelvo::Json arguments) = 0;
};

// True for names starting with one of the read-only prefixes ("get_",
// "list_", ...). The gate does not act on it: the server chose the name.
bool is_tool_read_only(std::string_view tool_name);

struct McpGateServices {
  const storage::DataStore* store = nullptr;
  McpSupervisor* supervisor = nullptr;
  host::TaskExecutor* blocking = nullptr;  // the storage steps run there
  const Clock* clock = nullptr;
  std::array<std::uint8_t, storage::crypto::cipher::kKeySize>
      data_key{};  // seals the audit summary
  // Commits the audit rows just after the reply; without one they are
  // written in line, before it.
  AuditWriter* audit = nullptr;
};

// The reply's content, or: the storage error (no audit row); Validation
// "permission denied for {server}:{tool}" for a stored never (audited);
// McpPermissionRequired without a decision (no audit row); Other "MCP call
// failed for server='{}' tool='{}': {}" for a client failure (audited). A
// reply marked isError is audited as a failure and answers {"error": the
// content's text}, which the model reads as the call's result.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> invoke_mcp_tool(
    const McpGateServices& services, std::string server_id, std::string tool_id,
    std::optional<std::string> agent_id, kelvo::Json arguments);

// The summary stored with an audit row, before sealing: values under
// credential-named keys "[redacted]", known secrets redacted, 200 characters.
std::string audit_args_summary(const kelvo::Json& arguments);

}  // namespace kelvo::mcp_tool_adapter
