/*
 * Converts transport specs between JSON and their two variants, stdio and http, and gives server
 * statuses and client errors their text. Text and JSON values both pass through the same strict
 * reader, whose failures travel as JsonReadFailure and become an error string at one place. The
 * writer produces the keys that the reader requires, so a written spec can be read back.
 */
#include <string>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_text.h"
#include "kelvo/mcp/mcp.h"

namespace kelvo::mcp {

namespace {

enum class SpecKind { Stdio, Http };

std::vector<std::string> read_string_list(JsonCursor& cursor) {
  if (cursor.peek() != '[') cursor.fail_type("a sequence");
  std::vector<std::string> list;
  cursor.each_element([&] { list.push_back(cursor.read_string()); });
  return list;
}

std::map<std::string, std::string> read_string_map(JsonCursor& cursor) {
  if (cursor.peek() != '{') cursor.fail_type("a map");
  std::map<std::string, std::string> map;
  // Plain assignment, so a key given twice keeps its last value, whereas a repeated field of the
  // spec itself is an error.
  cursor.each_member([&](const std::string& key) { map[key] = cursor.read_string(); });
  return map;
}

// Reads the members in whatever order they come and checks for missing ones at the end, since
// "kind" may follow the fields it governs. Until it is known, fields of both variants are read and
// type-checked: a numeric "url" fails before "kind":"stdio" but is skipped after it.
McpTransportSpec read_spec(JsonCursor& cursor) {
  if (cursor.peek() != '{') cursor.fail_type("internally tagged enum McpTransportSpec");
  std::optional<SpecKind> kind;
  std::optional<std::string> command, url;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env, headers;
  // The outer optional records that the member was seen, the inner one whether it was null. With a
  // single optional, a second "cwd" after a null one would not be noticed as a duplicate.
  std::optional<std::optional<std::string>> cwd;
  const auto once = [&](auto& slot, const std::string& key, auto&& read) {
    // Checked before `read` runs, so a repeated field is reported as such even if its second value
    // has the wrong type.
    if (slot) cursor.fail("duplicate field `" + key + "`");
    slot = read();
  };
  cursor.each_member([&](const std::string& key) {
    if (key == "kind") {
      if (kind) cursor.fail("duplicate field `kind`");
      if (cursor.peek() != '"') cursor.fail_type("variant identifier");
      const auto tag = cursor.read_string();
      if (tag == "stdio") {
        kind = SpecKind::Stdio;
      } else if (tag == "http") {
        kind = SpecKind::Http;
      } else {
        cursor.fail("unknown variant `" + tag + "`, expected `stdio` or `http`");
      }
      return;
    }
    const bool stdio_field = key == "command" || key == "args" || key == "env" || key == "cwd";
    const bool http_field = key == "url" || key == "headers";
    // A member of the other variant, once the kind is known, is no field at all.
    if ((!stdio_field && !http_field) || (kind == SpecKind::Http && stdio_field) ||
        (kind == SpecKind::Stdio && http_field)) {
      cursor.skip_value();
    } else if (key == "command") {
      once(command, key, [&] { return cursor.read_string(); });
    } else if (key == "args") {
      once(args, key, [&] { return read_string_list(cursor); });
    } else if (key == "env") {
      once(env, key, [&] { return read_string_map(cursor); });
    } else if (key == "cwd") {
      once(cwd, key, [&]() -> std::optional<std::string> {
        if (cursor.take_null()) return std::nullopt;
        return cursor.read_string();
      });
    } else if (key == "url") {
      once(url, key, [&] { return cursor.read_string(); });
    } else {
      once(headers, key, [&] { return read_string_map(cursor); });
    }
  });
  const auto missing = [&](const char* key) {
    cursor.fail(std::string("missing field `") + key + "`");
  };
  // Checked in a fixed order, so {"kind":"stdio"} alone reports `command`. The dereferences below
  // rely on `missing` not returning. Lists and maps must be present even when empty; of the stdio
  // fields, "cwd" alone may be left out, which equals null.
  if (!kind) missing("kind");
  if (*kind == SpecKind::Stdio) {
    if (!command) missing("command");
    if (!args) missing("args");
    if (!env) missing("env");
    return StdioSpec{std::move(*command), std::move(*args), std::move(*env),
                     cwd ? std::move(*cwd) : std::nullopt};
  }
  if (!url) missing("url");
  if (!headers) missing("headers");
  return HttpSpec{std::move(*url), std::move(*headers)};
}

Expected<McpTransportSpec, std::string> read_spec_text(std::string_view text, bool with_position) {
  try {
    JsonCursor cursor(text, with_position);
    auto spec = read_spec(cursor);
    // Without this, text after a complete object would be accepted.
    cursor.expect_end();
    return spec;
  } catch (const JsonReadFailure& failure) {
    return Unexpected(std::string(failure.what()));
  }
}

kelvo::Json string_map_json(const std::map<std::string, std::string>& map) {
  // Starts as an object so that an empty map is written as {}, the form read_string_map insists
  // on.
  kelvo::Json out = kelvo::Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

}  // namespace

Expected<McpTransportSpec, std::string> read_transport_spec(std::string_view text) {
  return read_spec_text(text, true);
}

Expected<McpTransportSpec, std::string> transport_spec_from_json(const kelvo::Json& value) {
  // Goes through text so that a JSON value obeys the same rules as typed text. Positions are
  // turned off, as they would refer to a dump that the caller never sees.
  return read_spec_text(dump_lossy(value), false);
}

// Kept by hand: a tagged union whose "kind" and keys follow its alternative.
kelvo::Json transport_spec_to_json(const McpTransportSpec& spec) {
  kelvo::Json out = kelvo::Json::object();
  if (const auto* stdio = std::get_if<StdioSpec>(&spec)) {
    out["kind"] = "stdio";
    out["command"] = stdio->command;
    out["args"] = stdio->args;
    out["env"] = string_map_json(stdio->env);
    out["cwd"] = stdio->cwd ? kelvo::Json(*stdio->cwd) : kelvo::Json(nullptr);
  } else {
    // std::get throws if the spec is neither variant, so a third alternative added to the union
    // needs a branch of its own here.
    const auto& http = std::get<HttpSpec>(spec);
    out["kind"] = "http";
    out["url"] = http.url;
    out["headers"] = string_map_json(http.headers);
  }
  return out;
}

void to_json(kelvo::Json& out, const McpTransportSpec& spec) { out = transport_spec_to_json(spec); }

std::string write_transport_spec(const McpTransportSpec& spec) {
  return dump_lossy(transport_spec_to_json(spec));
}

KELVO_FIELDS(McpToolDescriptor, name, description, input_schema);
KELVO_FIELDS_TO_JSON(McpToolDescriptor);

std::string_view to_string(McpServerStatus status) {
  // The enumerator's value is the index, with no range check, so the name table must follow the
  // order of the enum and grow with it.
  return kMcpServerStatusNames[static_cast<std::size_t>(status)];
}

McpClientError McpClientError::rpc(std::int64_t code, std::string message) {
  McpClientError error(Kind::Rpc, std::move(message));
  error.code_ = code;
  return error;
}

// Carries a request id and no text; display() builds the whole message from the id, so timeout(1)
// reads "timeout waiting for response to id=1".
McpClientError McpClientError::timeout(std::uint64_t request_id) {
  McpClientError error(Kind::Timeout, {});
  error.request_id_ = request_id;
  return error;
}

// `code_` is shown for Rpc and `request_id_` for Timeout, while ServerExited has a fixed sentence
// that leaves out any stored text.
std::string McpClientError::display() const {
  switch (kind_) {
    case Kind::Transport:
      return "transport error: " + text_;
    case Kind::Protocol:
      return "protocol error: " + text_;
    case Kind::Rpc:
      return "rpc error " + std::to_string(code_) + ": " + text_;
    case Kind::ServerExited:
      return "server exited before completing handshake";
    case Kind::Timeout:
      return "timeout waiting for response to id=" + std::to_string(request_id_);
    case Kind::Io:
      return "io: " + text_;
    case Kind::Json:
      return "json: " + text_;
  }
  // Reached only when `kind_` holds a value outside the cases above; it keeps the function from
  // ending without a result.
  return text_;
}

}  // namespace kelvo::mcp
