#pragma once
// The three seams between the protocol and the outside: a message channel to
// one server, what opens one from a spec, and where a managed runtime lives.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/mcp/mcp.h"

namespace kelvo::mcp {

// One open channel; one operation at a time (its client owns it).
class Transport {
 public:
  virtual ~Transport() = default;
  // One compact JSON message; the transport frames it.
  virtual boost::asio::awaitable<Expected<void, McpClientError>> send(std::string message) = 0;
  // The next message, or none: nothing more will come.
  virtual boost::asio::awaitable<Expected<std::optional<std::string>, McpClientError>> recv() = 0;
  virtual boost::asio::awaitable<Expected<void, McpClientError>> close() = 0;
  // Called once, from any thread, when the server's end of the channel goes
  // on its own (a stdio child exiting), at once when it has gone already.
  // A channel that only answers requests never calls it.
  virtual void notify_on_end(std::function<void()> on_end) { (void)on_end; }
};

// Shared, and safe to use from several tasks at once.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  virtual boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>> connect(
      McpTransportSpec spec) = 0;
};

class RuntimeResolver {
 public:
  virtual ~RuntimeResolver() = default;
  // "bun" or "uv": the installed executable, or none. Never downloads.
  virtual std::optional<std::filesystem::path> resolve(const std::string& runtime) const = 0;
};

}  // namespace kelvo::mcp
