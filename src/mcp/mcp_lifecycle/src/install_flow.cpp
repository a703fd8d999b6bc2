/*
 * Takes a server from the page's JSON to a stored, running server whose tools are filed. The JSON
 * is checked into an install input, the server is contacted once to learn its tools, and only then
 * is a row written, the supervisor told to run it and the tools registered. The order matters: a
 * failure before the insert leaves the store and the supervisor as they were, while a failed
 * registration after it has to stop the server and delete the row. A test uses the same contact
 * step but stores nothing.
 */
#include <chrono>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/pooled_connection.h"
#include "runtime_needs.h"

namespace kelvo::mcp_lifecycle {

namespace {

namespace servers = storage::mcp_servers;

std::int64_t install_now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Tells a missing field from one of the wrong type, so the page can show which it was. An empty
// string passes here.
Expected<std::string, AppError> text_member(const kelvo::Json& value, const char* key) {
  const auto found = value.find(key);
  if (found == value.end())
    return Unexpected(AppError::validation(std::string("missing field `") + key + "`"));
  if (!found->is_string())
    return Unexpected(AppError::validation(std::string("field `") + key + "` must be a string"));
  return found->get<std::string>();
}

// A std::map is walked in key order, so equal maps give equal text whatever order the entries were
// added in: B then A is still written from A to B.
std::string compact_sorted(const std::map<std::string, std::string>& map) {
  kelvo::Json out = kelvo::Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return dump_lossy(out);
}

}  // namespace

// Checks id, displayName, description and transport in that order and reports the first fault.
// Blank names are accepted at this point and refused later by install_server.
Expected<McpServerInstallInput, AppError> install_input_from_json(const kelvo::Json& value) {
  if (!value.is_object()) return Unexpected(AppError::validation("the input must be an object"));
  auto id = text_member(value, "id");
  if (!id) return Unexpected(id.error());
  auto display_name = text_member(value, "displayName");
  if (!display_name) return Unexpected(display_name.error());
  std::optional<std::string> description;
  // An absent description and a null one both mean none; another non-text value is an error rather
  // than being dropped.
  if (const auto found = value.find("description"); found != value.end() && !found->is_null()) {
    if (!found->is_string())
      return Unexpected(AppError::validation("field `description` must be a string or null"));
    description = found->get<std::string>();
  }
  const auto transport = value.find("transport");
  if (transport == value.end())
    return Unexpected(AppError::validation("missing field `transport`"));
  auto spec = mcp::transport_spec_from_json(*transport);
  if (!spec) return Unexpected(AppError::validation(spec.error()));
  return McpServerInstallInput{std::move(*id), std::move(*display_name), std::move(description),
                               std::move(*spec)};
}

// Flattens an input into the stored columns; transport_from_row is its counterpart, so a change to
// a column's format has to be made in both.
servers::McpServerRow input_to_row(const McpServerInstallInput& input, bool enabled,
                                   std::int64_t now) {
  servers::McpServerRow row;
  row.id = input.id;
  row.display_name = input.display_name;
  row.description = input.description;
  row.enabled = enabled;
  row.created_at = now;
  row.updated_at = now;
  // Columns of the other transport keep their defaults. The kind text must be one that
  // transport_from_row knows, or the row cannot be turned back into a transport.
  if (const auto* stdio = std::get_if<mcp::StdioSpec>(&input.transport)) {
    row.transport_kind = "stdio";
    row.command = stdio->command;
    row.args_json = dump_lossy(kelvo::Json(stdio->args));
    row.env_json = compact_sorted(stdio->env);
    row.cwd = stdio->cwd;
  } else {
    const auto& http = std::get<mcp::HttpSpec>(input.transport);
    row.transport_kind = "http";
    row.url = http.url;
    row.headers_json = compact_sorted(http.headers);
  }
  return row;
}

// Reports a failed contact inside the reply instead of as an error. Three tools give toolsCount 3
// and a null error; a failure gives toolsCount 0 and the reason.
boost::asio::awaitable<kelvo::Json> test_server(McpServices services, mcp::McpTransportSpec spec) {
  auto probing = services.state->supervisor->connect_and_list_tools(std::move(spec));
  auto tools = co_await std::move(probing);
  kelvo::Json out = kelvo::Json::object();
  out["toolsCount"] = tools ? tools->size() : 0;
  out["error"] = tools ? kelvo::Json(nullptr) : kelvo::Json(tools.error().display());
  co_return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Both parameters are taken by value and live in the coroutine frame, so the lambdas below may
// refer to them across the suspensions.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> install_server(
    McpServices services, McpServerInstallInput input) {
  using Result = Expected<kelvo::Json, AppError>;
  auto& state = *services.state;
  // A launcher that is neither on the path nor installed as a managed runtime: the page
  // downloads the runtime first and asks again.
  const auto runtime = required_runtime(input.transport);
  if (runtime) {
    auto checking = runtime_to_download(services.runtimes, *runtime);
    auto missing = co_await std::move(checking);
    if (!missing) co_return Result(Unexpected(std::move(missing).error()));
    // This is a successful reply, not an error: the page reads it as a request to download, and
    // nothing has been stored or started.
    if (*missing) co_return Result(needs_runtime_reply(**missing));
  }
  // Trimming serves the test alone: an id of three spaces is refused, but an accepted id is used
  // exactly as given.
  if (utf8::trim_white_space(input.id).empty())
    co_return Result(Unexpected(AppError::validation("server id must not be empty")));
  if (utf8::trim_white_space(input.display_name).empty())
    co_return Result(Unexpected(AppError::validation("display_name must not be empty")));
  // The transport is copied into the probe, since the row and the supervisor's configuration are
  // both made from it afterwards.
  auto probing = state.supervisor->connect_and_list_tools(input.transport);
  auto tools = co_await std::move(probing);
  if (!tools)
    co_return Result(Unexpected(AppError::other("MCP server '" + input.id +
                                                "' handshake failed: " + tools.error().display())));
  const auto descriptors = descriptors_from_mcp_tools(*tools);
  // The names are checked before anything is stored, on a registry of their own.
  if (agent_tools::ToolRegistry scratch; !scratch.register_mcp(input.id, descriptors))
    co_return Result(Unexpected(
        AppError::other("Failed to register tools for MCP server '" + input.id +
                        "': " + scratch.register_mcp(input.id, descriptors).error().message())));
  auto row = input_to_row(input, true, install_now_millis());
  // The store work runs on the blocking pool and refers to this frame's locals, so it must be
  // awaited before the frame can end.
  auto inserting = host::await_blocking(*state.blocking, [&]() -> Expected<void, AppError> {
    // Audit rows already queued are written before the insert begins.
    state.wait_audit_written();
    return storage::on_connection(*services.store, [&](storage::Connection& connection) {
      return servers::insert_fresh_server(connection, row, services.data_key);
    });
  });
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return Result(Unexpected(inserted.error()));
  // An earlier seed may have marked this id as skipped, and a leftover mark would show the server
  // as failed while it has no status yet.
  state.clear_skipped(input.id);
  state.supervisor->enable(mcp::McpServerConfig{input.id, input.display_name, input.transport});
  // With no tool registry managed there is nowhere to file the tools, and the install still
  // succeeds. The shared registry can refuse what the scratch one accepted, because it also holds
  // what others registered.
  if (services.tools)
    if (auto registered = services.tools->register_mcp(input.id, descriptors); !registered) {
      // Nothing of a failed install stays behind.
      state.supervisor->disable(input.id);
      auto removing = host::await_blocking(*state.blocking, [&]() -> Expected<void, AppError> {
        state.wait_audit_written();
        return storage::on_connection(*services.store, [&](storage::Connection& connection) {
          return servers::delete_server_everywhere(connection, input.id);
        });
      });
      co_await std::move(removing);
      co_return Result(
          Unexpected(AppError::other("Failed to register tools for MCP server '" + input.id +
                                     "': " + registered.error().message())));
    }
  // Noted after the last step that can fail, so a failed install leaves no consumer noted for the
  // runtime.
  record_consumer(services.runtimes, runtime, input.id);
  // The supervisor was told to run the server but is not waited for, so it may have no status yet;
  // that is shown as starting.
  const auto status = state.supervisor->status(input.id).value_or(mcp::McpServerStatus::Starting);
  kelvo::Json summary = kelvo::Json::object();
  summary["id"] = input.id;
  summary["displayName"] = input.display_name;
  summary["description"] =
      input.description ? kelvo::Json(*input.description) : kelvo::Json(nullptr);
  summary["transportKind"] = row.transport_kind;
  summary["enabled"] = true;
  summary["status"] = mcp::to_string(status);
  summary["toolsCount"] = tools->size();
  co_return Result(std::move(summary));
}
#pragma GCC diagnostic pop

}  // namespace kelvo::mcp_lifecycle
