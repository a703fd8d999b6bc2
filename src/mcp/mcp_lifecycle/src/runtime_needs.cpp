/*
 * Works out whether a server's command depends on a managed runtime and whether that runtime is
 * still to be downloaded. The name from required_runtime feeds runtime_to_download, whose
 * MissingRuntime can be turned into a JSON reply by needs_runtime_reply. The same optional name
 * goes to record_consumer and forget_consumer, which add and remove the server in the manager's
 * record.
 */
#include "runtime_needs.h"

#include "kelvo/base/json.h"
#include "kelvo/mcp/sidecar.h"
#include "kelvo/runtimes/runtime_manager.h"

namespace kelvo::mcp_lifecycle {

namespace {

// Shared by record_consumer and forget_consumer, since a removal must name the very id that was
// added: server "files" is "mcp:files" in both.
std::string consumer_id(const std::string& server_id) { return "mcp:" + server_id; }

}  // namespace

std::optional<std::string> required_runtime(const mcp::McpTransportSpec& transport) {
  const auto* stdio = std::get_if<mcp::StdioSpec>(&transport);
  // The null test comes first because a transport that is not stdio has no command to look up.
  if (!stdio || mcp::system_command_exists(stdio->command)) return std::nullopt;
  return mcp::runtime_for_command(stdio->command);
}

boost::asio::awaitable<Expected<std::optional<runtimes::MissingRuntime>, AppError>>
runtime_to_download(runtimes::RuntimeManager* manager, std::string runtime) {
  using Result = Expected<std::optional<runtimes::MissingRuntime>, AppError>;
  if (!manager) co_return Result(runtimes::MissingRuntime{std::move(runtime), 0});
  // The manager reads the runtimes folder on the blocking pool, and sizes a
  // missing runtime by a HEAD of its artifact.
  auto ensuring = manager->ensure(runtime);
  auto answer = co_await std::move(ensuring);
  if (!answer) co_return Result(Unexpected(std::move(answer).error()));
  // Any answer other than RuntimeNeedsDownload counts as nothing to download.
  const auto* missing = std::get_if<runtimes::RuntimeNeedsDownload>(&*answer);
  if (!missing) co_return Result(std::nullopt);
  // The name is moved out only here, after the await, so it stays whole while ensure runs.
  co_return Result(runtimes::MissingRuntime{std::move(runtime), missing->size_bytes});
}

kelvo::Json needs_runtime_reply(const runtimes::MissingRuntime& missing) {
  kelvo::Json out = kelvo::Json::object();
  out["kind"] = "needsRuntime";
  out["name"] = missing.name;
  out["sizeBytes"] = missing.size_bytes;
  return out;
}

void record_consumer(runtimes::RuntimeManager* manager, const std::optional<std::string>& runtime,
                     const std::string& server_id) {
  if (manager && runtime) manager->add_consumer(*runtime, consumer_id(server_id));
}

void forget_consumer(runtimes::RuntimeManager* manager, const std::optional<std::string>& runtime,
                     const std::string& server_id) {
  if (manager && runtime) manager->remove_consumer(*runtime, consumer_id(server_id));
}

}  // namespace kelvo::mcp_lifecycle
