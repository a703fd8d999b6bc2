/*
 * Speaks JSON-RPC 2.0 over a Transport: a call sends a request under a fresh id, then reads
 * messages until the answer with that id arrives. The decoders in the unnamed namespace report a
 * badly shaped result by throwing DecodeFailure, which list_tools and call_tool turn into a
 * protocol error. The reading loop drops answers to other ids, so two calls running at once on one
 * client would lose each other's answers; let one finish before starting the next. initialize
 * comes first, because MCP expects the handshake before any tool request.
 */
#include "kelvo/mcp/client.h"

#include <limits>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"

namespace kelvo::mcp {

namespace {

// Thrown by the decoders below; the callers put the method name before the message, as in
// "tools/list result: missing field `tools`".
struct DecodeFailure {
  std::string message;
};

// The pointer leads into object and lasts only as long as that value stays unchanged. A member
// holding JSON null still gives a pointer, so absent and null can be told apart.
const kelvo::Json* member(const kelvo::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Only absence fails here: a member that is present but null is returned, and its type is left to
// the caller to check.
const kelvo::Json& required(const kelvo::Json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) throw DecodeFailure{std::string("missing field `") + key + "`"};
  return *value;
}

void expect_object(const kelvo::Json& value, const char* what) {
  if (!value.is_object()) throw DecodeFailure{invalid_type(describe_json_value(value), what)};
}

// All or nothing: one bad tool fails the whole list. For {"tools":[{"name":"a"}]} the name passes
// and the description stays empty, then the lookup of inputSchema throws "missing field
// `inputSchema`".
std::vector<McpToolDescriptor> decode_tools(const kelvo::Json& result) {
  expect_object(result, "struct ListToolsResult");
  const auto& tools = required(result, "tools");
  if (!tools.is_array())
    throw DecodeFailure{invalid_type(describe_json_value(tools), "a sequence")};
  std::vector<McpToolDescriptor> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    expect_object(tool, "struct WireToolDescriptor");
    const auto& name = required(tool, "name");
    if (!name.is_string()) throw DecodeFailure{invalid_type(describe_json_value(name), "a string")};
    std::optional<std::string> description;
    // Absent and null both mean no description; any other non-string value is an error.
    if (const auto* text = member(tool, "description"); text && !text->is_null()) {
      if (!text->is_string())
        throw DecodeFailure{invalid_type(describe_json_value(*text), "a string")};
      description = text->get<std::string>();
    }
    out.push_back({name.get<std::string>(), std::move(description), required(tool, "inputSchema")});
  }
  return out;
}

// Takes the result by value so that content, which may be large, can be moved out instead of
// copied. Unlike a tool's description, an isError of null is refused.
McpCallResult decode_call(kelvo::Json result) {
  expect_object(result, "struct WireCallResult");
  McpCallResult out;
  if (const auto* flag = member(result, "isError")) {
    if (!flag->is_boolean())
      throw DecodeFailure{invalid_type(describe_json_value(*flag), "a boolean")};
    out.is_error = flag->get<bool>();
  }
  (void)required(result, "content");
  // The check before this matters: operator[] on a missing key would insert a null and pass it off
  // as content.
  out.content = std::move(result["content"]);
  return out;
}

kelvo::Json request_object(std::uint64_t id, std::string method, kelvo::Json params) {
  kelvo::Json message = kelvo::Json::object();
  message["id"] = id;
  message["jsonrpc"] = "2.0";
  message["method"] = std::move(method);
  message["params"] = std::move(params);
  return message;
}

}  // namespace

std::string wire_text(const kelvo::Json& message) { return dump_sorted_lossy(message); }

boost::asio::awaitable<Expected<std::uint64_t, McpClientError>> McpClient::send_request(
    std::string method, kelvo::Json params) {
  // The id is used up even when the send fails, so a late answer to a failed request can't match a
  // newer one.
  const std::uint64_t id = ++next_id_;
  auto text = wire_text(request_object(id, std::move(method), std::move(params)));
  auto sending = transport_->send(std::move(text));
  auto sent = co_await std::move(sending);
  if (!sent) co_return Unexpected(std::move(sent).error());
  co_return id;
}

// Carries no id and so gets no answer; waiting for one with recv_response would have nothing to
// match.
boost::asio::awaitable<Expected<void, McpClientError>> McpClient::send_notification(
    std::string method, kelvo::Json params) {
  kelvo::Json message = kelvo::Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::move(method);
  message["params"] = std::move(params);
  auto sending = transport_->send(wire_text(message));
  auto sent = co_await std::move(sending);
  co_return sent;
}

boost::asio::awaitable<Expected<kelvo::Json, McpClientError>> McpClient::recv_response(
    std::uint64_t id) {
  // Waiting for id 3 with a notification, an answer to id 2 and an answer to id 3 queued, the loop
  // skips the first two and returns the third.
  for (;;) {
    auto receiving = transport_->recv();
    auto received = co_await std::move(receiving);
    if (!received) co_return Unexpected(std::move(received).error());
    if (!*received) co_return Unexpected(McpClientError::server_exited());
    const std::string& text = **received;
    auto message = kelvo::parse_json_or_discarded(text);
    if (message.is_discarded())
      co_return Unexpected(McpClientError::protocol("malformed JSON: " + text));
    if (!message.is_object()) continue;  // "42", a batch: no id to match
    const auto* message_id = member(message, "id");
    if (!message_id) continue;  // a notification
    // The ids sent are unsigned, so a string, null or negative id can't belong to any request; it
    // ends the wait instead of being skipped.
    if (!message_id->is_number_unsigned())
      co_return Unexpected(McpClientError::protocol("non-integer id"));
    if (message_id->get<std::uint64_t>() != id) continue;  // a late answer
    // An error member is looked at before any result.
    if (const auto* error = member(message, "error")) {
      const kelvo::Json* code = error->is_object() ? member(*error, "code") : nullptr;
      // JSON integers above the int64 range are held as unsigned, and converting them would wrap:
      // 18446744073709551615 would turn into -1. A code of -32601 is signed and passes;
      // 9223372036854775808 is refused.
      const bool usable =
          code && code->is_number_integer() &&
          (!code->is_number_unsigned() ||
           code->get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
      if (!usable) co_return Unexpected(McpClientError::protocol("missing error.code"));
      // Only the code is mandatory; a missing or non-string message becomes "unknown".
      const kelvo::Json* text_member = member(*error, "message");
      co_return Unexpected(
          McpClientError::rpc(code->get<std::int64_t>(), text_member && text_member->is_string()
                                                             ? text_member->get<std::string>()
                                                             : std::string("unknown")));
    }
    if (member(message, "result")) co_return std::move(message["result"]);
    // An answer with neither error nor result counts as a null result: initialize accepts it,
    // while the tool decoders refuse it as not an object.
    co_return kelvo::Json(nullptr);
  }
}

boost::asio::awaitable<Expected<void, McpClientError>> McpClient::initialize() {
  kelvo::Json params = kelvo::Json::object();
  params["protocolVersion"] = kClientProtocolVersion;
  params["capabilities"] = kelvo::Json::object();
  params["clientInfo"] = {{"name", kClientName}, {"version", kClientVersion}};
  auto sending = send_request("initialize", std::move(params));
  auto id = co_await std::move(sending);
  if (!id) co_return Unexpected(std::move(id).error());
  auto receiving = recv_response(*id);
  auto result = co_await std::move(receiving);
  if (!result) co_return Unexpected(std::move(result).error());
  // Cleared only once an answer has come, so a failed handshake leaves the earlier values, and a
  // repeated one never mixes old and new. A result that is not an object leaves both empty without
  // failing.
  server_info_.reset();
  capabilities_.reset();
  if (result->is_object()) {
    if (const auto* info = member(*result, "serverInfo")) server_info_ = *info;
    if (const auto* offered = member(*result, "capabilities")) capabilities_ = *offered;
  }
  auto notifying = send_notification("notifications/initialized", kelvo::Json::object());
  auto notified = co_await std::move(notifying);
  co_return notified;
}

boost::asio::awaitable<Expected<std::vector<McpToolDescriptor>, McpClientError>>
McpClient::list_tools() {
  auto sending = send_request("tools/list", kelvo::Json::object());
  auto id = co_await std::move(sending);
  if (!id) co_return Unexpected(std::move(id).error());
  auto receiving = recv_response(*id);
  auto result = co_await std::move(receiving);
  if (!result) co_return Unexpected(std::move(result).error());
  try {
    co_return decode_tools(*result);
  } catch (const DecodeFailure& failure) {
    co_return Unexpected(McpClientError::protocol("tools/list result: " + failure.message));
  }
}

// A tool that ran and failed comes back as a normal result with is_error set; the error side is
// for transport, RPC and decoding failures.
boost::asio::awaitable<Expected<McpCallResult, McpClientError>> McpClient::call_tool(
    std::string name, kelvo::Json arguments) {
  kelvo::Json params = kelvo::Json::object();
  params["name"] = std::move(name);
  params["arguments"] = std::move(arguments);
  auto sending = send_request("tools/call", std::move(params));
  auto id = co_await std::move(sending);
  if (!id) co_return Unexpected(std::move(id).error());
  auto receiving = recv_response(*id);
  auto result = co_await std::move(receiving);
  if (!result) co_return Unexpected(std::move(result).error());
  try {
    co_return decode_call(std::move(*result));
  } catch (const DecodeFailure& failure) {
    co_return Unexpected(McpClientError::protocol("tools/call result: " + failure.message));
  }
}

}  // namespace kelvo::mcp
