#pragma once
// Stdio servers: a child on the process reactor in its own process group,
// one JSON message a line each way. The child's environment is ours cut to
// the variables a program needs to run (PATH, HOME, locale, display, ...)
// with the spec's env over them; dropping the transport kills the group.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/mcp/transport.h"

namespace kelvo::platform {
class ProcessReactor;
}

namespace kelvo::mcp {

// A message line longer than this ends the connection with a Protocol
// error, and so does more unread output than this.
inline constexpr std::size_t kMaxStdioMessageBytes = std::size_t{64} << 20;

class StdioTransportFactory final : public TransportFactory {
 public:
  StdioTransportFactory(std::shared_ptr<platform::ProcessReactor> reactor,
                        std::shared_ptr<const RuntimeResolver> resolver);
  boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>> connect(
      McpTransportSpec spec) override;

 private:
  std::shared_ptr<platform::ProcessReactor> reactor_;
  std::shared_ptr<const RuntimeResolver> resolver_;
};

// The child's whole environment, "NAME=value" each: the kept variables of
// `ours` (in its order), then the spec's env replacing or adding.
std::vector<std::string> stdio_child_environment(const std::vector<std::string>& ours,
                                                 const std::map<std::string, std::string>& env);

}  // namespace kelvo::mcp
