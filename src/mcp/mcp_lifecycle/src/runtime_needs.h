#pragma once
// Which managed runtime a server's command needs before it can start, whether
// that runtime must be downloaded first, and the runtime manager's record of
// the servers that use it.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/mcp/mcp.h"
#include "kelvo/runtimes/size_lookup.h"

namespace kelvo::runtimes {
class RuntimeManager;
}

namespace kelvo::mcp_lifecycle {

// None for HTTP and for a command on the search path; else the runtime its
// family runs on, if it has one.
std::optional<std::string> required_runtime(const mcp::McpTransportSpec& transport);

// None when `runtime` is installed; else it with its download size (0 when
// it cannot be told). Without a runtime manager nothing is installed and no
// size is known. Fails on the manager's refusals (the name, the data
// directory).
boost::asio::awaitable<Expected<std::optional<runtimes::MissingRuntime>, AppError>>
runtime_to_download(runtimes::RuntimeManager* manager, std::string runtime);

// {"kind":"needsRuntime","name","sizeBytes"}: the page downloads it and asks again.
kelvo::Json needs_runtime_reply(const runtimes::MissingRuntime& missing);

// The server as a consumer of its runtime, "mcp:" + id; nothing without a
// runtime or a manager.
void record_consumer(runtimes::RuntimeManager* manager, const std::optional<std::string>& runtime,
                     const std::string& server_id);
void forget_consumer(runtimes::RuntimeManager* manager, const std::optional<std::string>& runtime,
                     const std::string& server_id);

}  // namespace kelvo::mcp_lifecycle
