#pragma once
// "web-fetch": one HTTP request through the network services' plain fetch
// (every hop's URL and addresses checked, the body read to 1 MiB), or a plain GET handed to the
// run's extension web reader, with the plain fetch as its fallback.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::network {
class NetworkServices;
struct FetchRequest;
}  // namespace kelvo::network
namespace kelvo::platform {
class KeystoreState;
}

namespace kelvo::builtin_tools {

inline constexpr std::chrono::milliseconds kWebReaderWait{25'000};
// The most of a body the plain fetch reads; a longer one is cut with a marker line.
inline constexpr std::size_t kWebFetchBodyCap = 1u << 20;

// The network services when they are installed (the tool is registered before them).
using NetworkServicesSource = std::function<std::shared_ptr<network::NetworkServices>()>;

struct WebFetchDeps {
  NetworkServicesSource services;
  // Absent in the MCP server mode: no stored reader keys.
  std::optional<storage::DataStore> store;
  std::shared_ptr<platform::KeystoreState> keys{};
  host::TaskExecutor* blocking = nullptr;
  std::chrono::milliseconds reader_wait = kWebReaderWait;
};

std::shared_ptr<BuiltinTool> make_web_fetch_tool(WebFetchDeps deps);

// The arguments as a request, or the first refusal in argument order.
Expected<network::FetchRequest, AppError> parse_fetch_args(const kelvo::Json& arguments);

}  // namespace kelvo::builtin_tools
