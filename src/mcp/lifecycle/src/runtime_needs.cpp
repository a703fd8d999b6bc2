#include "runtime_needs.h"

#include "kelvo/base/json.h"
#include "kelvo/mcp/sidecar.h"
#include "kelvo/runtimes/runtime_manager.h"

namespace kelvo::mcp {

namespace {

std::string consumer_id(const std::string& server_id) { return "mcp:" + server_id; }

}  // namespace

std::optional<std::string> required_runtime(const McpTransportSpec& transport) {
  const auto* stdio = std::get_if<StdioSpec>(&transport);
  if (!stdio || system_command_exists(stdio->command)) return std::nullopt;
  return runtime_for_command(stdio->command);
}

boost::asio::awaitable<Expected<std::optional<runtimes::MissingRuntime>, AppError>>
runtime_to_download(runtimes::RuntimeManager* manager, std::string runtime) {
  using Result = Expected<std::optional<runtimes::MissingRuntime>, AppError>;
  if (!manager) co_return Result(runtimes::MissingRuntime{std::move(runtime), 0});
  runtimes::RuntimeManagerSizeLookup lookup(*manager);
  auto asking = lookup.needs_download(runtime);
  auto size = co_await std::move(asking);
  if (!size) co_return Result(Unexpected(std::move(size).error()));
  if (!*size) co_return Result(std::nullopt);
  co_return Result(runtimes::MissingRuntime{std::move(runtime), **size});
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

}  // namespace kelvo::mcp
