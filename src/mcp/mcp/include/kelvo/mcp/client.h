#pragma once
// JSON-RPC 2.0 to one server over one transport: the handshake, the tool
// listing and tool calls, each one request and the one response that carries
// its id. One request in flight: a caller that shares a client holds it
// behind an async lock from the send to the response.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/mcp/transport.h"

namespace kelvo::mcp {

inline constexpr std::string_view kClientProtocolVersion = "2025-06-18";
inline constexpr std::string_view kClientName = "Kelvo";
inline constexpr std::string_view kClientVersion = "0.1.2";

class McpClient {
 public:
  explicit McpClient(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

  // The request {"id","jsonrpc","method","params"} (members in ascending
  // order, compact, UTF-8 unescaped); its id, counted from 1.
  boost::asio::awaitable<Expected<std::uint64_t, McpClientError>> send_request(std::string method,
                                                                               kelvo::Json params);
  // The "result" of the response carrying `id` (null when it has none);
  // messages without an id and stale numeric ids are skipped.
  boost::asio::awaitable<Expected<kelvo::Json, McpClientError>> recv_response(std::uint64_t id);
  boost::asio::awaitable<Expected<void, McpClientError>> send_notification(std::string method,
                                                                           kelvo::Json params);

  boost::asio::awaitable<Expected<void, McpClientError>> initialize();
  boost::asio::awaitable<Expected<std::vector<McpToolDescriptor>, McpClientError>> list_tools();
  boost::asio::awaitable<Expected<McpCallResult, McpClientError>> call_tool(std::string name,
                                                                            kelvo::Json arguments);

  const std::optional<kelvo::Json>& server_info() const { return server_info_; }
  const std::optional<kelvo::Json>& capabilities() const { return capabilities_; }
  Transport& transport() { return *transport_; }
  // The id of the last request sent; 0 before the first.
  std::uint64_t last_request_id() const { return next_id_; }

 private:
  std::optional<kelvo::Json> server_info_;
  std::optional<kelvo::Json> capabilities_;
  std::unique_ptr<Transport> transport_;
  std::uint64_t next_id_ = 0;
};

// The text a message is sent as: compact, object members in ascending key
// order, non-ASCII characters as UTF-8.
std::string wire_text(const kelvo::Json& message);

}  // namespace kelvo::mcp
