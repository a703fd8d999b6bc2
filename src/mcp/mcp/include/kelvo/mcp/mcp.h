#pragma once
// The client side's shared vocabulary: how a server is reached, what it
// offers, the state of a supervised server, a tool call's outcome and the
// one error every client-side operation reports.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::mcp {

struct StdioSpec {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // ascending byte order of the name
  std::optional<std::string> cwd;
  bool operator==(const StdioSpec&) const = default;
};

struct HttpSpec {
  std::string url;
  std::map<std::string, std::string> headers;  // ascending byte order of the name
  bool operator==(const HttpSpec&) const = default;
};

using McpTransportSpec = std::variant<StdioSpec, HttpSpec>;

// Strict reading of a spec's JSON text: repeated members, a missing or
// unknown "kind", missing fields and values of the wrong type are refused
// with the reader's message ("missing field `args`", "duplicate field
// `kind`", "unknown variant `sse`, expected `stdio` or `http`", ...).
Expected<McpTransportSpec, std::string> read_transport_spec(std::string_view text);
// The same for a value that came parsed (an IPC argument).
Expected<McpTransportSpec, std::string> transport_spec_from_json(const kelvo::Json& value);
// {"kind":"stdio","command":..,"args":..,"env":..,"cwd":..} or
// {"kind":"http","url":..,"headers":..}, in that order.
kelvo::Json transport_spec_to_json(const McpTransportSpec& spec);
void to_json(kelvo::Json& out, const McpTransportSpec& spec);
std::string write_transport_spec(const McpTransportSpec& spec);

struct McpToolDescriptor {
  std::string name;
  std::optional<std::string> description;
  kelvo::Json input_schema;
};
// {"name","description" (null when absent),"inputSchema"}.
void to_json(kelvo::Json& out, const McpToolDescriptor& tool);

enum class McpServerStatus { Starting, Connected, Failed, Disabled };
inline constexpr std::array<std::string_view, 4> kMcpServerStatusNames = {"starting", "connected",
                                                                          "failed", "disabled"};
KELVO_ENUM_NAMES(McpServerStatus, kMcpServerStatusNames);
std::string_view to_string(McpServerStatus status);

struct McpCallResult {
  kelvo::Json content;
  bool is_error = false;
};

class McpClientError {
 public:
  enum class Kind { Transport, Protocol, Rpc, ServerExited, Timeout, Io, Json };

  static McpClientError transport(std::string text) { return {Kind::Transport, std::move(text)}; }
  static McpClientError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static McpClientError rpc(std::int64_t code, std::string message);
  static McpClientError server_exited() { return {Kind::ServerExited, {}}; }
  static McpClientError timeout(std::uint64_t request_id);
  static McpClientError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static McpClientError json(std::string text) { return {Kind::Json, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload: the text of Transport, Protocol, Io and Json, the message of Rpc.
  const std::string& text() const { return text_; }
  std::int64_t code() const { return code_; }
  std::uint64_t request_id() const { return request_id_; }
  // "transport error: ...", "rpc error -32601: ...", "server exited before
  // completing handshake", "timeout waiting for response to id=3", ...
  std::string display() const;

 private:
  McpClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::int64_t code_ = 0;
  std::uint64_t request_id_ = 0;
};

struct McpServerConfig {
  std::string id;
  std::string display_name;
  McpTransportSpec transport;
};

}  // namespace kelvo::mcp
