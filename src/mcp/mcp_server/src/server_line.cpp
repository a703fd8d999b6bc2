/*
 * Turns one line of JSON-RPC text into at most one reply line. The line is trimmed, read into a
 * request, a refusal or a parse failure, and a request is then dispatched on its method name.
 * Protocol faults become error replies, while a tool that is not found or fails is reported inside
 * a normal result with isError set. Nothing is remembered between lines, so a tools/call is
 * answered whether or not initialize came before it.
 */
#include <algorithm>
#include <variant>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_sorted.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/mcp_server/mcp_server.h"

namespace kelvo::mcp_server {
namespace {

// Codes reserved by JSON-RPC 2.0. A failing tool uses none of them, as its failure travels in a
// result.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;

// An absent id and an explicit null both end up as a null id, so both make the request a
// notification.
struct ServerRequest {
  std::string method;
  kelvo::Json id;  // null for a notification
  kelvo::Json params;
};

// Valid JSON that is not a request, with the id it carried when one can be read.
struct RefusedRequest {
  kelvo::Json id;
  std::string message;
};

// Carries no id because no value could be read; the reply then uses a null one.
struct UnparsedLine {
  std::string message;
};

using ReadLine = std::variant<ServerRequest, RefusedRequest, UnparsedLine>;

// Meant for values already known not to be objects. The default covers signed and unsigned numbers
// alike, so 7 gives "integer" and 7.5 "floating point".
std::string_view json_kind(const kelvo::Json& value) {
  switch (value.type()) {
    case kelvo::Json::value_t::array:
      return "sequence";
    case kelvo::Json::value_t::string:
      return "string";
    case kelvo::Json::value_t::boolean:
      return "boolean";
    case kelvo::Json::value_t::null:
      return "null";
    case kelvo::Json::value_t::number_float:
      return "floating point";
    default:
      return "integer";
  }
}

ReadLine read_request(std::string_view text) {
  kelvo::Json value;
  // Both cursor calls sit inside the try, so a failure in either yields an UnparsedLine rather
  // than an exception in the caller.
  try {
    JsonCursor cursor(text);
    value = cursor.read_value(/*refuse_repeated_keys=*/true);
    cursor.expect_end();
  } catch (const JsonReadFailure& failure) {
    return UnparsedLine{failure.what()};
  }
  if (!value.is_object())
    return RefusedRequest{nullptr, invalid_type(json_kind(value), "struct JsonRpcRequest")};
  // Taken before the field checks so that a refusal can still echo it, whatever its JSON type.
  kelvo::Json id = value.contains("id") ? value["id"] : kelvo::Json();
  // The first fault found is the one reported: {"id":5} is refused for `jsonrpc` with id 5, though
  // `method` is missing too.
  for (const char* key : {"jsonrpc", "method"}) {
    if (!value.contains(key))
      return RefusedRequest{std::move(id), std::string("missing field `") + key + "`"};
    if (!value[key].is_string())
      return RefusedRequest{std::move(id), std::string("`") + key + "` must be a string"};
  }
  kelvo::Json params = value.contains("params") ? value["params"] : kelvo::Json();
  return ServerRequest{value["method"].get<std::string>(), std::move(id), std::move(params)};
}

// The returned text has no closing line feed; run_stdio_server appends it when writing.
std::string result_line(const kelvo::Json& id, kelvo::Json result) {
  kelvo::Json reply = kelvo::Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["result"] = std::move(result);
  return dump_lossy(reply);
}

std::string error_line(const kelvo::Json& id, int code, std::string message) {
  kelvo::Json error = kelvo::Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  kelvo::Json reply = kelvo::Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["error"] = std::move(error);
  return dump_lossy(reply);
}

// The answer is fixed and takes no input from the request, so the protocol version is the same
// whatever the client asked for. Keys are assigned in byte order, which an added key should keep.
kelvo::Json initialize_result() {
  kelvo::Json info = kelvo::Json::object();
  info["name"] = "kelvo";
  info["version"] = "0.1.0";
  kelvo::Json capabilities = kelvo::Json::object();
  capabilities["tools"] = kelvo::Json::object();
  kelvo::Json result = kelvo::Json::object();
  result["capabilities"] = std::move(capabilities);
  result["protocolVersion"] = "2024-11-05";
  result["serverInfo"] = std::move(info);
  return result;
}

kelvo::Json tools_list_result(const agent_tools::ToolRegistry& registry) {
  kelvo::Json tools = kelvo::Json::array();
  for (const auto& descriptor : registry.list_all()) {
    kelvo::Json entry = kelvo::Json::object();
    entry["description"] = descriptor.description;
    // Every object of a result is written with its keys in byte order.
    kelvo::Json schema = descriptor.parameters;
    // Sorts a copy, leaving the registry's descriptor as it was.
    sort_object_keys(schema);
    entry["inputSchema"] = std::move(schema);
    // The id is offered as the name, and it is the form find_builtin_tool tries first when the
    // client sends it back.
    entry["name"] = descriptor.id;
    tools.push_back(std::move(entry));
  }
  kelvo::Json result = kelvo::Json::object();
  result["tools"] = std::move(tools);
  return result;
}

kelvo::Json call_result(std::string text, bool is_error) {
  kelvo::Json item = kelvo::Json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  kelvo::Json result = kelvo::Json::object();
  result["content"] = kelvo::Json::array({std::move(item)});
  result["isError"] = is_error;
  return result;
}

// Takes references across a suspension, so the caller must keep both alive until the await ends;
// handle_mcp_line does so by holding the request and the registry in its own frame.
boost::asio::awaitable<kelvo::Json> tools_call_result(const kelvo::Json& params,
                                                      const agent_tools::ToolRegistry& registry) {
  std::string name;
  // Missing arguments become an empty object, but arguments of another type are passed to the tool
  // unchanged. If params is no object, the name stays empty and the lookup is tried with that.
  kelvo::Json arguments = kelvo::Json::object();
  if (params.is_object()) {
    if (params.contains("name") && params["name"].is_string())
      name = params["name"].get<std::string>();
    if (params.contains("arguments")) arguments = params["arguments"];
  }
  // A client's own "__config" is dropped before the tool sees the arguments. The type test is
  // needed because erasing by key throws on a value that is not an object.
  if (arguments.is_object()) arguments.erase("__config");
  auto tool = find_builtin_tool(registry, name);
  if (!tool) co_return call_result("Tool '" + name + "' not found", true);
  auto call = tool->invoke(std::move(arguments));
  auto outcome = co_await std::move(call);
  if (!outcome)
    co_return call_result("Error executing tool '" + name + "': " + outcome.error().message(),
                          true);
  // A string is sent as it is; dumping it would add JSON quotes, turning ok into "ok".
  if (outcome->is_string()) co_return call_result(outcome->get<std::string>(), false);
  co_return call_result(dump_lossy(*outcome), false);
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> handle_mcp_line(
    std::string line, std::shared_ptr<const agent_tools::ToolRegistry> registry) {
  // A view into line, which the coroutine owns by value, so it does not depend on the caller's
  // buffer.
  const std::string_view text = utf8::trim_white_space(line);
  if (text.empty()) co_return std::nullopt;
  ReadLine read = read_request(text);
  if (auto* unparsed = std::get_if<UnparsedLine>(&read))
    co_return error_line(nullptr, kParseError, "Parse error: " + unparsed->message);
  if (auto* refused = std::get_if<RefusedRequest>(&read))
    co_return error_line(refused->id, kInvalidRequest, "Invalid Request: " + refused->message);
  auto& request = std::get<ServerRequest>(read);
  // Tested before the dispatch below, so a tools/call without an id gets no reply and its tool is
  // not run.
  if (request.id.is_null()) {
    if (request.method == "notifications/initialized")
      log_info("mcp", "[kelvo mcp] Client initialized notification received");
    co_return std::nullopt;
  }
  if (request.method == "initialize") co_return result_line(request.id, initialize_result());
  if (request.method == "ping") co_return result_line(request.id, kelvo::Json::object());
  if (request.method == "tools/list")
    co_return result_line(request.id, tools_list_result(*registry));
  if (request.method == "tools/call") {
    auto call = tools_call_result(request.params, *registry);
    kelvo::Json result = co_await std::move(call);
    co_return result_line(request.id, std::move(result));
  }
  co_return error_line(request.id, kMethodNotFound, "Method not found: " + request.method);
}

std::shared_ptr<agent_tools::BuiltinTool> find_builtin_tool(
    const agent_tools::ToolRegistry& registry, std::string_view name) {
  // The name as sent goes first, so an exact id wins over any respelled one.
  if (auto tool = registry.get_builtin(name)) return tool;
  constexpr std::string_view kPrefix = "builtin:";
  if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  std::string rest(name);
  if (auto tool = registry.get_builtin(rest)) return tool;
  // Each replacement changes every separator: "builtin:a_b-c" is tried as "a_b-c", then "a-b-c",
  // then "a_b_c".
  std::replace(rest.begin(), rest.end(), '_', '-');
  if (auto tool = registry.get_builtin(rest)) return tool;
  std::replace(rest.begin(), rest.end(), '-', '_');
  // The last attempt's answer is returned untested, so callers must check for null.
  return registry.get_builtin(rest);
}

}  // namespace kelvo::mcp_server
